"""Gabor cluster decomposition of the CO2 series with a model fitted to its own spectrum.

The model is a k-means partition (NumPy, seeded) of the standardised (time, frequency,
log amplitude) features of the series' Gabor spectrum. The time feature gets a wide
scale so that the clusters are bands of frequency and strength rather than epochs.
"""

import numpy as np

import _movari_native as native
from common import load_csv, plot_parts, summary

WIN_LEN, HOP, N_FFT, K = 48, 6, 64, 4


def features(Z):
    T, F = Z.shape
    time = np.arange(T, dtype=np.float32) / np.float32(max(T - 1, 1))
    freq = np.arange(F, dtype=np.float32) / np.float32(max(F - 1, 1))
    amp = np.log1p(np.abs(Z))
    return np.stack(np.broadcast_arrays(time[:, None], freq[None, :], amp), axis=-1).reshape(-1, 3)


def kmeans(z, k, rng, rounds=50):
    """Lloyd's iterations from k-means++ seeds."""
    centres = [z[rng.integers(len(z))]]
    for _ in range(1, k):
        d = np.min([np.sum((z - c) ** 2, axis=1) for c in centres], axis=0)
        centres.append(z[rng.choice(len(z), p=d / d.sum())])
    centres = np.array(centres)
    for _ in range(rounds):
        labels = np.argmin(((z[:, None, :] - centres[None]) ** 2).sum(axis=2), axis=1)
        centres = np.array([z[labels == j].mean(axis=0) if np.any(labels == j) else centres[j] for j in range(k)])
    return centres


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    # A wide Gaussian: its ends keep enough weight for the masked components near the
    # ends of the series, where a single frame covers a sample.
    window = np.exp(-0.5 * ((np.arange(WIN_LEN) - (WIN_LEN - 1) / 2) / 12.0) ** 2)
    # Without its mean the level does not leak through the window into every bin of the
    # edge frames; the mean is added back to the trend.
    level = y.mean()
    x = y - level
    Z = native.gabor_stft_rfft(x, WIN_LEN, HOP, N_FFT, window)
    feats = features(Z)
    mu = feats.mean(axis=0).astype(np.float32)
    sigma = (feats.std(axis=0) * np.array([10.0, 1.0, 1.0])).astype(np.float32)
    centroids = kmeans((feats - mu) / sigma, K, np.random.default_rng(1234)).astype(np.float32)
    centroids = centroids[np.argsort(centroids[:, 1])]  # clusters in order of frequency

    r = native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, window, True)
    comps = r["components"]
    trend = r["trend"] + level
    inner = slice(WIN_LEN, len(y) - WIN_LEN)
    cycles = (sigma[1] * centroids[:, 1] + mu[1]) * 0.5 * 12  # centroid frequency in cycles per year
    recon = np.max(np.abs(trend + r["season"] + r["residual"] - y))
    summary(f"gabor_cluster_decompose (k-means model, K = {K}, win_len {WIN_LEN}, hop {HOP}, n_fft {N_FFT})", [
        f"used clusters: {r['meta']['used_clusters']} of {r['meta']['n_clusters']}",
        "centroid frequencies (cycles/year): " + ", ".join(f"{c:.2f}" for c in cycles),
        f"season amplitude (max - min) away from the ends: {np.ptp(r['season'][inner]):.3f} ppm",
        f"max |residual|: {np.max(np.abs(r['residual'])):.2e} ppm (every cluster is used)",
        f"max |trend + season + residual - y|: {recon:.2e}",
    ])
    path = outdir / "gabor_cluster.png"
    parts = [("y", y), ("trend", trend), ("season", r["season"]), ("residual", r["residual"])]
    parts += [(f"{name}\n{cycles[int(name.split('_')[1])]:.2f}/yr", c) for name, c in comps.items()]
    plot_parts(path, time, "CO2, Gabor cluster decomposition (model fitted to its own spectrum)", parts)
    return path
