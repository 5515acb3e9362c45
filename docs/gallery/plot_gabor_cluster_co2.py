"""
Gabor cluster decomposition of CO2
==================================

:py:func:`movari_native.fit_gabor_clusters` fits a cluster model to the series' own
Gabor spectrum (seeded k-means on the standardised time, frequency and log-amplitude of
every bin); :py:func:`~_movari_native.gabor_cluster_decompose` applies it, one component
per cluster, summed into trend and season by the centroid frequency. Time gets a wide
scale, so that the clusters are bands of frequency and strength rather than epochs.
"""

import numpy as np

import _movari_native as mn
import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
win_len, hop, n_fft = 48, 6, 64
window = np.exp(-0.5 * ((np.arange(win_len) - (win_len - 1) / 2) / 12.0) ** 2)
level = co2.mean()  # without it, the level would leak into every bin of the edge frames
x = co2 - level
centroids, mu, sigma = mv.fit_gabor_clusters(x, 4, win_len, hop, n_fft, window, seed=1234,
                                              scale=(10.0, 1.0, 1.0))
r = mn.gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window, True)
r = {**r, "trend": r["trend"] + level}
print("used clusters", r["meta"]["used_clusters"])
frequencies = (sigma[1] * centroids[:, 1] + mu[1]) * 6  # 0 .. 1 is 0 .. 6 cycles per year
print("centroid frequencies (cycles/year)", np.round(frequencies, 2))

# %%
# The slowest cluster lies below ``trend_freq_thr`` and forms the trend; the others,
# the yearly cycle and its harmonics, the season.

fig = mv.plot(r, co2, index=time, unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, Gabor cluster decomposition (4 clusters fitted to its spectrum)")
