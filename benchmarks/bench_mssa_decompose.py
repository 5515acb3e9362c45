"""mssa_decompose in both speed modes against a plain NumPy MSSA.

Rank 10, window 100, default grouping; the NumPy version also finds each mode's
dominant frequency (by FFT). The table also times the native calls with fs = 0,
which skips the dominant-frequency estimate, to show its share of the call. A
first table times the fast mode with fs = 0 and the NumPy MSSA less its
frequencies in turns in one process (interleaved_best), at longer series.
Run by hand, for example on two BLAS threads, pinned to one core:

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=2 \
        taskset -c 11 .venv/bin/python -m benchmarks.bench_mssa_decompose [--interleaved-only]
"""

import sys

import numpy as np

import _movari_native as native
from benchmarks._timing import best_time, interleaved_best, print_table

RANK = 10
WINDOW = 100
CASES = [(1000, 2), (1000, 8), (4999, 2), (4999, 8), (10000, 2), (10000, 8)]
INTERLEAVED_CASES = [(10000, 4), (10000, 8), (100000, 4)]


def numpy_modes(y, L, rank):
    """The modes of a straightforward NumPy MSSA: stacked trajectory views, thin SVD, diagonal averaging row by row."""
    N, C = y.shape
    K = N - L + 1
    X = np.vstack([np.lib.stride_tricks.sliding_window_view(y[:, c], K)[:L] for c in range(C)])
    U, S, Vt = np.linalg.svd(X, full_matrices=False)
    counts = np.zeros(N)
    for j in range(L):
        counts[j : j + K] += 1
    modes = np.zeros((min(rank, len(S)), N, C))
    for i in range(len(modes)):
        for c in range(C):
            M = S[i] * np.outer(U[c * L : (c + 1) * L, i], Vt[i])
            for j in range(L):
                modes[i, j : j + K, c] += M[j]
        modes[i] /= counts[:, None]
    return modes


def numpy_mssa(y, L, rank):
    """numpy_modes, each mode's dominant frequency (by FFT) and the default grouping."""
    N, C = y.shape
    modes = numpy_modes(y, L, rank)
    power = np.abs(np.fft.rfft(modes.mean(axis=2), axis=1)[:, 1 : N // 2 + 1]) ** 2
    freqs = (np.argmax(power, axis=1) + 1) / N
    trend = modes[0] + modes[1]
    season = modes[2] + modes[3]
    return modes, freqs, trend, season, (y - trend) - season


def series(N, C):
    t = np.arange(N)[:, None]
    amp = 1.0 + np.arange(C)[None, :] / C
    noise = np.random.default_rng(1234).standard_normal((N, C))
    return 10 * amp + 5 * t / N + 3 * amp * np.sin(2 * np.pi * t / 12) + np.cos(2 * np.pi * t / 50) + 0.3 * noise


def interleaved_table():
    rows = []
    for N, C in INTERLEAVED_CASES:
        y = series(N, C)
        best = interleaved_best({
            "fast": lambda: native.mssa_decompose(y, WINDOW, RANK, fs=0.0, speed_mode="fast"),
            "numpy": lambda: numpy_modes(y, WINDOW, RANK),
        }, rounds=5, budget=30.0)
        rows.append([str(N), str(C), best["fast"], best["numpy"], best["numpy"] / best["fast"]])
    print_table(f"mssa_decompose fast (fs = 0) against the NumPy modes, window {WINDOW}, rank {RANK}, in turns: "
                "seconds and ratio (> 1: native faster)", ["N", "C", "fast", "numpy", "numpy/fast"], rows)


def main():
    interleaved_table()
    if "--interleaved-only" in sys.argv:
        return
    rows = []
    for N, C in CASES:
        y = series(N, C)
        exact = native.mssa_decompose(y, WINDOW, RANK)
        fast = native.mssa_decompose(y, WINDOW, RANK, speed_mode="fast")
        modes, freqs, _, _, _ = numpy_mssa(y, WINDOW, RANK)
        scale = np.max(np.abs(y))
        # The level mode and the 12-sample pair are well separated from the
        # rest, so the sum of the first three modes is the same for every solver.
        for mode, r, tol in [("exact", exact, 1e-8), ("fast", fast, 1e-4)]:
            err = np.max(np.abs(r["components"]["modes"][:3].sum(axis=0) - modes[:3].sum(axis=0)))
            assert err <= tol * scale, (N, C, mode, err)
        assert exact["meta"]["dominant_frequencies"][:4] == list(freqs[:4]), (N, C)

        repeat = 5 if N <= 1000 else 1
        t_exact = best_time(lambda: native.mssa_decompose(y, WINDOW, RANK), repeat=repeat)
        t_fast = best_time(lambda: native.mssa_decompose(y, WINDOW, RANK, speed_mode="fast"), repeat=repeat)
        t_exact0 = best_time(lambda: native.mssa_decompose(y, WINDOW, RANK, fs=0.0), repeat=repeat)
        t_fast0 = best_time(lambda: native.mssa_decompose(y, WINDOW, RANK, fs=0.0, speed_mode="fast"), repeat=repeat)
        t_numpy = best_time(lambda: numpy_mssa(y, WINDOW, RANK), repeat=repeat)
        rows.append([str(N), str(C), t_exact, t_fast, t_exact0, t_fast0, t_numpy, t_numpy / t_exact,
                     t_numpy / t_fast, t_numpy / t_exact0, t_numpy / t_fast0])
    print_table(f"mssa_decompose, window {WINDOW}, rank {RANK}: seconds and ratios (> 1: native faster)",
                ["N", "C", "exact", "fast", "exact fs=0", "fast fs=0", "numpy", "numpy/exact", "numpy/fast",
                 "numpy/exact fs=0", "numpy/fast fs=0"], rows)


if __name__ == "__main__":
    main()
