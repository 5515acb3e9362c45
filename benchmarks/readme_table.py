"""The README's performance table: one representative case per function against its peers.

Prints a Markdown table (seconds, and peer time / native time: above 1 the
native call is faster) under a line with the date, the CPU, the core count
and the versions, ready for the "Performance" section of README.md. The
peers and inputs are those of the bench_<name>.py scripts, which also check
that the results agree and cover more sizes. The native functions run on
one core, so the peers get one thread too (BLAS and Numba, unless the
environment sets otherwise). About two minutes.

Run: .venv/bin/python benchmarks/readme_table.py   (after pip install ".[bench]")
"""

import os
import sys
from pathlib import Path

for _threads in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(_threads, "1")

import numpy as np  # noqa: E402

import _movari_native as native  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_gabor_cluster as cluster  # noqa: E402
import bench_gabor_stft as stft  # noqa: E402
import bench_ma_baseline as ma  # noqa: E402
import bench_mssa_decompose as mssa  # noqa: E402
import bench_ssa_decompose as ssa  # noqa: E402
import bench_std_decompose as std  # noqa: E402
import bench_vmd_decompose as vmd  # noqa: E402
from _timing import machine_line, print_markdown  # noqa: E402


def cases():
    """(function, case, native call, [(peer name, peer call)]) per row."""
    from scipy import signal
    from pyts.decomposition import SingularSpectrumAnalysis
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
    short = np.sin(2 * np.pi * np.arange(4096) / 37.0) + 0.5 * rng.normal(size=4096)
    yield ("std_decompose", "n = 4096, period detected", lambda: native.std_decompose(short),
           [("NumPy", lambda: std.std_numpy(short, std.detected_period_numpy(short), "STD"))])

    N, L = 4999, 1000
    t = np.arange(N)
    s = 10 + 5 * t / N + 3 * np.sin(2 * np.pi * t / 12) + np.cos(2 * np.pi * t / 50) + 0.3 * rng.standard_normal(N)
    groups = {"trend_components": ssa.TREND, "season_components": ssa.SEASON}
    pyts = SingularSpectrumAnalysis(window_size=L, groups=[ssa.TREND, ssa.SEASON])
    peers = [("NumPy", lambda: ssa.numpy_ssa(s, L, ssa.RANK)), ("pyts", lambda: pyts.fit_transform(s[None, :]))]
    for mode in ("exact", "fast"):
        yield ("ssa_decompose", f"N = {N}, window {L}, rank {ssa.RANK}, {mode}",
               lambda mode=mode: native.ssa_decompose(s, L, ssa.RANK, speed_mode=mode, **groups), peers)

    panel = mssa.series(4999, 8)
    for mode in ("exact", "fast"):
        yield ("mssa_decompose", f"N = 4999, 8 channels, window {mssa.WINDOW}, rank {mssa.RANK}, {mode}",
               lambda mode=mode: native.mssa_decompose(panel, mssa.WINDOW, mssa.RANK, speed_mode=mode),
               [("NumPy", lambda: mssa.numpy_mssa(panel, mssa.WINDOW, mssa.RANK))])

    tones = vmd.series(10_000)
    yield ("vmd_decompose", "N = 10^4, K = 3, 499 iterations",
           lambda: native.vmd_decompose(tones, vmd.ALPHA, vmd.TAU, 3, vmd.DC, vmd.INIT, vmd.TOL),
           [(name, lambda fn=fn: fn(tones, 3)) for name, fn, applies in vmd.peers() if applies(10_000, 3)])

    x = rng.standard_normal(10**6)
    n_fft, hop = 1024, 256
    w = stft.window_for(n_fft)
    Z = native.gabor_stft_rfft(x, n_fft, hop, n_fft, w)
    S = signal.stft(x, window=w, nperseg=n_fft, noverlap=n_fft - hop, nfft=n_fft, detrend=False,
                    return_onesided=True, boundary=None, padded=False, scaling="spectrum")[2]
    yield ("gabor_stft_rfft", "n = 10^6, win_len = n_fft = 1024, hop 256",
           lambda: native.gabor_stft_rfft(x, n_fft, hop, n_fft, w),
           [("SciPy", lambda: signal.stft(x, window=w, nperseg=n_fft, noverlap=n_fft - hop, nfft=n_fft,
                                          detrend=False, return_onesided=True, boundary=None, padded=False,
                                          scaling="spectrum")),
            ("NumPy", lambda: stft.numpy_stft(x, n_fft, hop, n_fft, w))])
    yield ("gabor_istft_rfft", "the same spectrum back to 10^6 samples",
           lambda: native.gabor_istft_rfft(Z, n_fft, hop, n_fft, w, x.size),
           [("SciPy", lambda: signal.istft(S, window=w, nperseg=n_fft, noverlap=n_fft - hop, nfft=n_fft,
                                           input_onesided=True, boundary=False, scaling="spectrum")),
            ("NumPy", lambda: stft.numpy_istft(Z, n_fft, hop, n_fft, w, x.size))])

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
        t_ours = vmd.timed(ours)
        for i, (peer, theirs) in enumerate(peers):
            t_peer = vmd.timed(theirs)
            head = [f"`{function}`", case, t_ours] if i == 0 else ["", "", ""]
            rows.append(head + [peer, t_peer, f"{t_peer / t_ours:.2f}"])
    print_markdown(["function", "case", "native s", "peer", "peer s", "peer / native"], rows)

if __name__ == "__main__":
    main()
