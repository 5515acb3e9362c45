"""
Gabor spectrogram of CO2
========================

:py:func:`~_movari_native.gabor_stft_rfft` transforms 4-year Gaussian frames of the
series, one every half year; :py:func:`movari_native.stft_axes` gives each frame's
centre in years and each bin's frequency in cycles per year. A quadratic trend is
removed first, since it would flood the lowest bins.
"""

import matplotlib.pyplot as plt
import numpy as np

import _movari_native as mn
from movari_native import stft_axes

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
win_len, hop, n_fft = 48, 6, 64
window = np.exp(-0.5 * ((np.arange(win_len) - (win_len - 1) / 2) / 8.0) ** 2)
x = co2 - np.polyval(np.polyfit(time, co2, 2), time)
Z = mn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
centres, freqs = stft_axes(Z.shape[0], win_len, hop, n_fft, fs=12)  # years, cycles per year
print("spectrum", Z.shape, Z.dtype)

fig, ax = plt.subplots(figsize=(10, 4.5), layout="constrained")
decibels = 20 * np.log10(np.abs(Z.T) + 1e-3)
image = ax.pcolormesh(time[0] + centres, freqs, decibels, shading="nearest", cmap="magma")
fig.colorbar(image, ax=ax, label="magnitude (dB re 1 ppm)")
ax.set(xlabel="year (centre of the 4-year frame)", ylabel="frequency (cycles / year)",
       title="CO2 at Mauna Loa minus a quadratic trend: Gabor spectrogram (4-year Gaussian window)")

# %%
# The round trip
# --------------
#
# :py:func:`~_movari_native.gabor_istft_rfft` returns the series from its spectrum to
# the single precision of the spectrum, except for the samples after the last whole
# frame, which no frame covers (returned as 0).

back = mn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, x.size)
covered = (Z.shape[0] - 1) * hop + win_len
error = np.max(np.abs(back[:covered] - x[:covered]))
print(f"max |round trip - series| over {covered} samples: {error:.1e} ppm")
print("samples after the last frame:", x.size - covered)
