"""Gabor cluster decomposition of the CO2 series with a model fitted to its own spectrum.

The model is a seeded k-means partition of the standardised (time, frequency,
log amplitude) features of the series' Gabor spectrum (fit_gabor_clusters). The
time feature gets a wide scale so that the clusters are bands of frequency and
strength rather than epochs.
"""

import numpy as np

import _movari_native as native
from common import load_csv, save, summary, with_level
from movari_native import fit_gabor_clusters, plot

WIN_LEN, HOP, N_FFT, K = 48, 6, 64, 4


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    # A wide Gaussian: its ends keep enough weight for the masked components near the
    # ends of the series, where a single frame covers a sample.
    window = np.exp(-0.5 * ((np.arange(WIN_LEN) - (WIN_LEN - 1) / 2) / 12.0) ** 2)
    # Without its mean the level does not leak through the window into every bin of the
    # edge frames; the mean is added back to the trend.
    level = y.mean()
    x = y - level
    centroids, mu, sigma = fit_gabor_clusters(x, K, WIN_LEN, HOP, N_FFT, window, seed=1234, scale=(10.0, 1.0, 1.0))
    r = with_level(native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, window, True), level)
    inner = slice(WIN_LEN, len(y) - WIN_LEN)
    cycles = (sigma[1] * centroids[:, 1] + mu[1]) * 0.5 * 12  # centroid frequency in cycles per year
    recon = np.max(np.abs(r["trend"] + r["season"] + r["residual"] - y))
    summary(f"gabor_cluster_decompose (k-means model, K = {K}, win_len {WIN_LEN}, hop {HOP}, n_fft {N_FFT})", [
        f"used clusters: {r['meta']['used_clusters']} of {r['meta']['n_clusters']}",
        "centroid frequencies (cycles/year): " + ", ".join(f"{c:.2f}" for c in cycles),
        f"season amplitude (max - min) away from the ends: {np.ptp(r['season'][inner]):.3f} ppm",
        f"max |residual|: {np.max(np.abs(r['residual'])):.2e} ppm (every cluster is used)",
        f"max |trend + season + residual - y|: {recon:.2e}",
    ])
    fig = plot(r, y, index=time, unit="ppm", xlabel="year",
               title=f"CO2 at Mauna Loa, Gabor cluster decomposition ({K} clusters fitted to its own spectrum)")
    return save(fig, outdir / "gabor_cluster.png"), []
