"""ssa_decompose in both speed modes against a plain NumPy SSA and the pyts peer.

Rank 10; trend = component 0, season = components 1 and 2 (the 12-sample
cycle's pair), on a trend plus two cycles plus noise. The first table times
the fast mode and pyts in turns in one process (interleaved_best), the
second every mode and peer case by case.
Run by hand, for example on two BLAS threads as on CI, pinned to one core:

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=2 \
        taskset -c 11 .venv/bin/python -m benchmarks.bench_ssa_decompose [--interleaved-only]
"""

import sys

import numpy as np
from pyts.decomposition import SingularSpectrumAnalysis

import _movari_native as native
from benchmarks._timing import best_time, interleaved_best, print_table

RANK = 10
# (N, window): windows from 24 to N / 2; N / 2 only where a thin SVD of that
# square matrix stays within a few seconds.
CASES = [(1000, 24), (1000, 500), (4999, 24), (4999, 1000), (4999, 2499),
         (10000, 24), (10000, 1000), (20000, 24), (20000, 1000)]


TREND, SEASON = [0], [1, 2]
# (N, window) of the interleaved table: the power iteration's products are
# most of the fast mode's time there.
INTERLEAVED_CASES = [(10000, 20), (10000, 100), (10000, 21), (100000, 20)]


def numpy_ssa(y, L, rank):
    """Straightforward NumPy SSA: trajectory view, thin SVD, diagonal averaging row by row."""
    K = len(y) - L + 1
    X = np.lib.stride_tricks.sliding_window_view(y, K)[:L]
    U, S, Vt = np.linalg.svd(X, full_matrices=False)
    counts = np.zeros(len(y))
    for j in range(L):
        counts[j : j + K] += 1
    comps = []
    for i in range(min(rank, len(S))):
        M = S[i] * np.outer(U[:, i], Vt[i])
        acc = np.zeros(len(y))
        for j in range(L):
            acc[j : j + K] += M[j]
        comps.append(acc / counts)
    trend = sum(comps[i] for i in TREND)
    season = sum(comps[i] for i in SEASON)
    return trend, season, (y - trend) - season


def series(N):
    t = np.arange(N)
    noise = np.random.default_rng(1234).standard_normal(N)
    return 10 + 5 * t / N + 3 * np.sin(2 * np.pi * t / 12) + np.cos(2 * np.pi * t / 50) + 0.3 * noise


def interleaved_table():
    rows = []
    for N, L in INTERLEAVED_CASES:
        y = series(N)
        pyts = SingularSpectrumAnalysis(window_size=L, groups=[TREND, SEASON])
        groups = {"trend_components": TREND, "season_components": SEASON}
        best = interleaved_best({
            "fast": lambda: native.ssa_decompose(y, L, RANK, speed_mode="fast", **groups),
            "pyts": lambda: pyts.fit_transform(y[None, :]),
        }, rounds=7, budget=20.0)
        rows.append([str(N), str(L), best["fast"], best["pyts"], best["pyts"] / best["fast"]])
    print_table(f"ssa_decompose fast against pyts, rank {RANK}, in turns: seconds and ratio (> 1: native faster)",
                ["N", "L", "fast", "pyts", "pyts/fast"], rows)


def main():
    interleaved_table()
    if "--interleaved-only" in sys.argv:
        return
    rows = []
    for N, L in CASES:
        y = series(N)
        pyts = SingularSpectrumAnalysis(window_size=L, groups=[TREND, SEASON])
        groups = {"trend_components": TREND, "season_components": SEASON}
        exact = native.ssa_decompose(y, L, RANK, **groups)
        fast = native.ssa_decompose(y, L, RANK, speed_mode="fast", **groups)
        trend, season, _ = numpy_ssa(y, L, RANK)
        peer = pyts.fit_transform(y[None, :])[0]
        scale = np.max(np.abs(y))
        # Both native modes against both peers; the fast solver to a looser
        # tolerance (12 iterations on the leading, well-separated triplets).
        for name, (pt, ps) in [("numpy", (trend, season)), ("pyts", (peer[0], peer[1]))]:
            for mode, r, tol in [("exact", exact, 1e-8), ("fast", fast, 1e-4)]:
                err = max(np.max(np.abs(r["trend"] - pt)), np.max(np.abs(r["season"] - ps)))
                assert err <= tol * scale, (N, L, name, mode, err)

        repeat = 5 if N * L <= 5_000_000 else 1
        t_exact = best_time(lambda: native.ssa_decompose(y, L, RANK, **groups), repeat=repeat)
        t_fast = best_time(lambda: native.ssa_decompose(y, L, RANK, speed_mode="fast", **groups), repeat=repeat)
        t_numpy = best_time(lambda: numpy_ssa(y, L, RANK), repeat=repeat)
        t_pyts = best_time(lambda: pyts.fit_transform(y[None, :]), repeat=repeat)
        rows.append([str(N), str(L), t_exact, t_fast, t_numpy, t_pyts,
                     t_numpy / t_exact, t_exact / t_fast, t_pyts / t_exact, t_pyts / t_fast])
    print_table(f"ssa_decompose, rank {RANK}: seconds and ratios (> 1: native faster)",
                ["N", "L", "exact", "fast", "numpy", "pyts",
                 "numpy/exact", "exact/fast", "pyts/exact", "pyts/fast"], rows)


if __name__ == "__main__":
    main()
