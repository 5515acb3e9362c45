"""gabor_cluster_decompose against an equivalent NumPy pipeline.

Both compute the same decomposition: numpy.fft.rfft of the strided frames (complex64),
single-precision standardised features, vectorised nearest-centroid labelling (first
minimum, NaN distances never winning), raw-magnitude energies, and for each cluster the
irfft of its masked spectrum with a vectorised overlap-add. win_len = n_fft = 256,
hop = 64, Gaussian window, log amplitude, every cluster used.

Run: .venv/bin/python benchmarks/bench_gabor_cluster.py
"""

import sys
from pathlib import Path

import numpy as np

import _movari_native as native

sys.path.insert(0, str(Path(__file__).resolve().parent))
from _timing import best_time, print_table  # noqa: E402
from bench_gabor_stft import numpy_istft, numpy_stft, window_for  # noqa: E402

WIN_LEN, HOP, N_FFT = 256, 64, 256
SIZES = (10**4, 10**5, 10**6)
CLUSTERS = (2, 4, 8, 16)


def numpy_cluster(x, centroids, mu, sigma, w, thr=0.08):
    Z = numpy_stft(x, WIN_LEN, HOP, N_FFT, w)
    T, F = Z.shape
    f32 = np.float32
    a = np.abs(Z)
    z0 = (np.arange(T, dtype=f32) / f32(T - 1) - mu[0]) / sigma[0]
    z1 = (np.arange(F, dtype=f32) / f32(F - 1) - mu[1]) / sigma[1]
    z2 = (np.log1p(a) - mu[2]) / sigma[2]
    best = np.full((T, F), np.inf)
    labels = np.zeros((T, F), dtype=np.intp)
    for k, c in enumerate(centroids):  # T * F distances per centroid, strict comparison
        d0 = (z0 - c[0]).astype(np.float64)[:, None]
        d1 = (z1 - c[1]).astype(np.float64)[None, :]
        d2 = (z2 - c[2]).astype(np.float64)
        dist = d0 * d0 + d1 * d1 + d2 * d2
        closer = best > dist
        labels[closer] = k
        best = np.minimum(best, np.where(np.isnan(dist), np.inf, dist))
    trend, season = np.zeros(len(x)), np.zeros(len(x))
    comps = {}
    for k in np.unique(labels):
        comp = numpy_istft(np.where(labels == k, Z, 0), WIN_LEN, HOP, N_FFT, w, len(x))
        comps[f"Cluster_{k}"] = comp
        (trend if thr >= sigma[1] * centroids[k, 1] + mu[1] else season)[:] += comp
    return trend, season, x - trend - season, comps


def main():
    rng = np.random.default_rng(1234)
    w = window_for(WIN_LEN)
    mu = np.array([0.5, 0.5, 1.0], dtype=np.float32)
    sigma = np.array([0.3, 0.3, 1.5], dtype=np.float32)
    rows = []
    for n in SIZES:
        t = np.arange(n)
        x = 1e-4 * t + np.sin(2 * np.pi * t / 50) + 0.5 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.standard_normal(n)
        for K in CLUSTERS:
            centroids = np.column_stack([np.zeros(K), np.linspace(-1.6, 1.6, K),
                                         np.tile([0.0, 1.0], K)[:K]]).astype(np.float32)

            def ours():
                return native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, w, True)

            def peer():
                return numpy_cluster(x, centroids, mu, sigma, w)

            # The two spectra differ by rounding, which can move a bin lying on a cluster
            # boundary: the parts are compared in the L2 norm, the residual (the round trip
            # error, whatever the labels) element by element.
            r, p = ours(), peer()
            assert list(r["components"]) == list(p[3]), "different clusters used"
            for mine, theirs in zip((r["trend"], r["season"]), p[:2]):
                assert np.linalg.norm(mine - theirs) <= 1e-4 * np.linalg.norm(theirs), "parts differ"
            assert np.allclose(r["residual"], p[2], rtol=0, atol=1e-5 * np.abs(x).max()), "residuals differ"
            rounds = dict(repeat=3, min_total=0.0) if n >= 10**6 else {}
            t_ours = best_time(ours, **rounds)
            t_peer = best_time(peer, **rounds)
            rows.append([n, K, len(r["components"]), t_ours, t_peer, t_peer / t_ours])
    print_table(f"gabor_cluster_decompose (win_len = n_fft = {N_FFT}, hop = {HOP})",
                ["n", "K", "used", "native s", "numpy s", "numpy/native"], rows)


if __name__ == "__main__":
    main()
