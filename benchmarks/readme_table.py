"""The performance table of the documentation: the functions against their peers, timed in turns.

Prints a Markdown table (seconds per call, and peer time / native time: above
1 the native call is faster) under a line with the date, the CPU, the core
count, the load and the versions, ready for the "Performance" page of the
documentation (docs/guide/performance.rst). Every row times ours and its
peers in alternating turns within one process, best of several rounds
(benchmarks/_timing.py, interleaved_best), so that a change of the
machine's load reaches both sides alike. The inputs are those of the
bench_<name>.py scripts, which also check that the results agree and cover
more sizes; the detected periods and the transforms are
checked here too. The native functions run on one core, so the peers get one
thread (BLAS and Numba, unless the environment sets otherwise). About four
minutes.

Run: .venv/bin/python -m benchmarks.readme_table   (after bash tools/venv.sh bench)
"""

import math
import os
import sys

for _threads in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(_threads, "1")

import numpy as np  # noqa: E402

import _movari_native as native  # noqa: E402

from benchmarks import bench_gabor_cluster as cluster  # noqa: E402
from benchmarks import bench_gabor_stft as stft  # noqa: E402
from benchmarks import bench_ma_baseline as ma  # noqa: E402
from benchmarks import bench_mssa_decompose as mssa  # noqa: E402
from benchmarks import bench_ssa_decompose as ssa  # noqa: E402
from benchmarks import bench_std_decompose as std  # noqa: E402
from benchmarks import bench_vmd_decompose as vmd  # noqa: E402
from benchmarks._timing import interleaved_best, machine_line, print_markdown  # noqa: E402

STFT_N_FFTS = (100, 360, 1000, 1024, 4096)
SSA_FAST_WINDOWS = (50, 200, 1000)


def rfft_period(y, max_period_search=128):
    """The period of the strongest bin 1 .. n/2 of numpy.fft.rfft, first of equal maxima, clamped as the module does."""
    n = len(y)
    k = int(np.argmax(np.abs(np.fft.rfft(y)[1:n // 2 + 1]) ** 2)) + 1
    return max(2, min(math.floor(n / k + 0.5), max_period_search, n))


def cases():
    """(function, case, native call, [(peer name, peer call)]) per row."""
    from pyts.decomposition import SingularSpectrumAnalysis
    from scipy import signal
    from statsmodels.tsa.seasonal import seasonal_decompose

    rng = np.random.default_rng(1234)
    n = 10**6
    y = 300.0 + 0.01 * np.arange(n) + 3.0 * np.sin(2 * np.pi * np.arange(n) / 12) + rng.normal(size=n)
    yield ("ma_baseline_decompose", "n = 10^6, window 13, period 12",
           lambda: native.ma_baseline_decompose(y, 13, 12),
           [("NumPy", lambda: ma.numpy_baseline(y, 13, 12)),
            ("statsmodels", lambda: seasonal_decompose(y, model="additive", period=12, filt=np.ones(13) / 13))])
    yield ("std_decompose", "n = 10^6, period 12 given", lambda: native.std_decompose(y, 12),
           [("NumPy", lambda: std.std_numpy(y, 12, "STD"))])
    for m in (4096, 10**5):
        tone = np.sin(2 * np.pi * np.arange(m) / 37.0) + 0.5 * rng.normal(size=m)
        assert native.std_decompose(tone)["meta"]["period"] == rfft_period(tone) == 37
        yield ("std_decompose", f"n = {m if m < 10**5 else '10^5'}, period detected",
               lambda tone=tone: native.std_decompose(tone),
               [("NumPy rfft + argmax", lambda tone=tone: std.std_numpy(tone, rfft_period(tone), "STD"))])

    N = 4999
    t = np.arange(N)
    s = 10 + 5 * t / N + 3 * np.sin(2 * np.pi * t / 12) + np.cos(2 * np.pi * t / 50) + 0.3 * rng.standard_normal(N)
    groups = {"trend_components": ssa.TREND, "season_components": ssa.SEASON}

    def pyts_ssa(L):
        model = SingularSpectrumAnalysis(window_size=L, groups=[ssa.TREND, ssa.SEASON])
        return lambda: model.fit_transform(s[None, :])

    yield ("ssa_decompose", f"N = {N}, window 1000, rank {ssa.RANK}, exact",
           lambda: native.ssa_decompose(s, 1000, ssa.RANK, **groups),
           [("NumPy", lambda: ssa.numpy_ssa(s, 1000, ssa.RANK)), ("pyts", pyts_ssa(1000))])
    for L in SSA_FAST_WINDOWS:
        yield ("ssa_decompose", f"N = {N}, window {L}, rank {ssa.RANK}, fast",
               lambda L=L: native.ssa_decompose(s, L, ssa.RANK, speed_mode="fast", **groups),
               [("pyts", pyts_ssa(L))])

    panel = mssa.series(4999, 8)
    for mode in ("exact", "fast"):
        yield ("mssa_decompose", f"N = 4999, 8 channels, window {mssa.WINDOW}, rank {mssa.RANK}, {mode}",
               lambda mode=mode: native.mssa_decompose(panel, mssa.WINDOW, mssa.RANK, speed_mode=mode),
               [("NumPy", lambda: mssa.numpy_mssa(panel, mssa.WINDOW, mssa.RANK))])

    tones = vmd.series(10_000)
    yield ("vmd_decompose", "N = 10^4, K = 3, 499 iterations",
           lambda: native.vmd_decompose(tones, vmd.ALPHA, vmd.TAU, 3, vmd.DC, vmd.INIT, vmd.TOL),
           [(name, lambda fn=fn: fn(tones, 3)) for name, fn, applies in vmd.peers() if applies(10_000, 3)])

    x = rng.standard_normal(n)
    for n_fft in STFT_N_FFTS:
        hop, w = n_fft // 4, stft.window_for(n_fft)
        framing = {"window": w, "nperseg": n_fft, "noverlap": n_fft - hop, "nfft": n_fft, "scaling": "spectrum"}
        Z = native.gabor_stft_rfft(x, n_fft, hop, n_fft, w)
        S = signal.stft(x, detrend=False, return_onesided=True, boundary=None, padded=False, **framing)[2]
        np.testing.assert_allclose(Z, stft.numpy_stft(x, n_fft, hop, n_fft, w), rtol=1e-4, atol=1e-3)
        yield ("gabor_stft_rfft", f"n = 10^6, win_len = n_fft = {n_fft}, hop {hop}",
               lambda n_fft=n_fft, hop=hop, w=w: native.gabor_stft_rfft(x, n_fft, hop, n_fft, w),
               [("SciPy", lambda framing=framing: signal.stft(x, detrend=False, return_onesided=True, boundary=None,
                                                               padded=False, **framing)),
                ("NumPy", lambda n_fft=n_fft, hop=hop, w=w: stft.numpy_stft(x, n_fft, hop, n_fft, w))])
        yield ("gabor_istft_rfft", f"the same spectrum back to 10^6 samples, n_fft {n_fft}",
               lambda n_fft=n_fft, hop=hop, w=w, Z=Z: native.gabor_istft_rfft(Z, n_fft, hop, n_fft, w, n),
               [("SciPy", lambda framing=framing, S=S: signal.istft(S, input_onesided=True, boundary=False,
                                                                     **framing)),
                ("NumPy", lambda n_fft=n_fft, hop=hop, w=w, Z=Z: stft.numpy_istft(Z, n_fft, hop, n_fft, w, n))])

    m = 10**5
    tm = np.arange(m)
    xc = 1e-4 * tm + np.sin(2 * np.pi * tm / 50) + 0.5 * np.sin(2 * np.pi * tm / 7) + 0.3 * rng.standard_normal(m)
    mu = np.array([0.5, 0.5, 1.0], dtype=np.float32)
    sigma = np.array([0.3, 0.3, 1.5], dtype=np.float32)
    centroids = np.column_stack([np.zeros(4), np.linspace(-1.6, 1.6, 4), np.tile([0.0, 1.0], 2)]).astype(np.float32)
    wc = stft.window_for(cluster.WIN_LEN)
    yield ("gabor_cluster_decompose", f"n = 10^5, 4 centroids, win_len = n_fft = {cluster.N_FFT}, hop {cluster.HOP}",
           lambda: native.gabor_cluster_decompose(xc, centroids, mu, sigma, cluster.WIN_LEN, cluster.HOP,
                                                  cluster.N_FFT, wc, True),
           [("NumPy", lambda: cluster.numpy_cluster(xc, centroids, mu, sigma, wc))])


def main():
    import scipy
    import statsmodels

    print(f"{machine_line()}, SciPy {scipy.__version__}, statsmodels {statsmodels.__version__}, "
          f"BLAS threads {os.environ['OPENBLAS_NUM_THREADS']}.\n")
    rows = []
    for function, case, ours, peers in cases():
        calls = {"native": ours, **dict(peers)}
        # Five rounds, or three where a round of the row takes seconds.
        best = interleaved_best(calls, rounds=5, budget=30.0)
        for i, (peer, _) in enumerate(peers):
            head = [f"`{function}`", case, best["native"]] if i == 0 else ["", "", ""]
            rows.append(head + [peer, best[peer], f"{best[peer] / best['native']:.2f}"])
        print(f"{function}, {case}: done", file=sys.stderr, flush=True)
    print(f"Load average at the end: {os.getloadavg()[0]:.1f}.\n")
    print_markdown(["function", "case", "native s", "peer", "peer s", "peer / native"], rows)


if __name__ == "__main__":
    main()
