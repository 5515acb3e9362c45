"""Gabor STFT of the CO2 series: spectrogram of the detrended series and the round trip."""

import numpy as np

import _movari_native as native
from common import Check, load_csv, save, summary
from movari_native import stft_axes

WIN_LEN, HOP, N_FFT = 48, 6, 64
MONTHS_PER_YEAR = 12


def gaussian_window(n, std):
    return np.exp(-0.5 * ((np.arange(n) - (n - 1) / 2) / std) ** 2)


def run(outdir):
    import matplotlib.pyplot as plt

    time, y, _ = load_csv("co2.csv")
    window = gaussian_window(WIN_LEN, 8.0)
    # A quadratic trend would flood the low bins; the spectrogram shows what is left.
    x = y - np.polyval(np.polyfit(time, y, 2), time)
    Z = native.gabor_stft_rfft(x, WIN_LEN, HOP, N_FFT, window)
    back = native.gabor_istft_rfft(native.gabor_stft_rfft(y, WIN_LEN, HOP, N_FFT, window),
                                   WIN_LEN, HOP, N_FFT, window, len(y))
    reach = (Z.shape[0] - 1) * HOP + WIN_LEN
    err = back[:reach] - y[:reach]
    centres, freq = stft_axes(Z.shape[0], WIN_LEN, HOP, N_FFT, fs=MONTHS_PER_YEAR)  # years, cycles per year
    peak = freq[3 + np.argmax(np.abs(Z[:, 3:]).mean(axis=0))]
    summary(f"gabor_stft_rfft / gabor_istft_rfft (win_len {WIN_LEN}, hop {HOP}, n_fft {N_FFT})", [
        f"spectrum: {Z.shape[0]} frames x {Z.shape[1]} bins, {Z.dtype}",
        f"strongest line above the trend: {peak:.3f} cycles/year (bin spacing {freq[1]:.3f})",
        f"round trip over the {reach} covered samples: max |error| {np.abs(err).max():.2e} ppm "
        f"(relative {np.abs(err).max() / np.abs(y).max():.1e})",
        f"samples after the last whole frame, returned as 0: {len(y) - reach}",
    ])

    fig, ax = plt.subplots(figsize=(10, 4.5), layout="constrained")
    image = ax.pcolormesh(time[0] + centres, freq, 20 * np.log10(np.abs(Z.T) + 1e-3), shading="nearest",
                          cmap="magma")
    fig.colorbar(image, ax=ax, label="magnitude (dB re 1 ppm)")
    ax.set_ylabel("frequency (cycles / year)")
    ax.set_xlabel("year (centre of the 4-year frame)")
    ax.set_title("CO2 at Mauna Loa minus a quadratic trend: Gabor spectrogram (Gaussian window, 4 years)")
    check = Check("gabor_istft_rfft: round trip of the CO2 spectrum minus the series", time[:reach], err, "ppm")
    return save(fig, outdir / "gabor_stft.png"), [check]
