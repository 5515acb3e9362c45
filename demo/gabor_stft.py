"""Gabor STFT of the CO2 series: spectrogram of the detrended series and the round trip."""

import numpy as np

import _movari_native as native
from common import load_csv, summary

WIN_LEN, HOP, N_FFT = 48, 6, 64


def gaussian_window(n, std):
    return np.exp(-0.5 * ((np.arange(n) - (n - 1) / 2) / std) ** 2)


def run(outdir):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    time, y, _ = load_csv("co2.csv")
    window = gaussian_window(WIN_LEN, 8.0)
    # A quadratic trend would flood the low bins; the spectrogram shows what is left.
    x = y - np.polyval(np.polyfit(time, y, 2), time)
    Z = native.gabor_stft_rfft(x, WIN_LEN, HOP, N_FFT, window)
    back = native.gabor_istft_rfft(native.gabor_stft_rfft(y, WIN_LEN, HOP, N_FFT, window),
                                   WIN_LEN, HOP, N_FFT, window, len(y))
    reach = (Z.shape[0] - 1) * HOP + WIN_LEN
    err = np.abs(back[:reach] - y[:reach])
    freq = np.arange(Z.shape[1]) / N_FFT * 12  # cycles per year
    peak = freq[3 + np.argmax(np.abs(Z[:, 3:]).mean(axis=0))]
    summary(f"gabor_stft_rfft / gabor_istft_rfft (win_len {WIN_LEN}, hop {HOP}, n_fft {N_FFT})", [
        f"spectrum: {Z.shape[0]} frames x {Z.shape[1]} bins, {Z.dtype}",
        f"strongest line above the trend: {peak:.3f} cycles/year (bin spacing {12 / N_FFT:.3f})",
        f"round trip over the {reach} covered samples: max |error| {err.max():.2e} ppm "
        f"(relative {err.max() / np.abs(y).max():.1e})",
        f"samples after the last whole frame, returned as 0: {len(y) - reach}",
    ])

    frame_time = time[0] + (np.arange(Z.shape[0]) * HOP + WIN_LEN / 2) / 12
    fig, axes = plt.subplots(2, 1, figsize=(10, 6.5), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
    image = axes[0].pcolormesh(frame_time, freq, 20 * np.log10(np.abs(Z.T) + 1e-3), shading="nearest",
                               cmap="magma")
    fig.colorbar(image, ax=axes, location="right", label="dB", shrink=0.6, anchor=(0, 1))
    axes[0].set_ylabel("cycles / year")
    axes[0].set_title("CO2 minus a quadratic trend: Gabor spectrogram (Gaussian window, 4 years)")
    axes[1].semilogy(time[:reach], np.maximum(err, 1e-12), lw=0.8)
    axes[1].set_ylabel("|round trip - y| (ppm)")
    axes[1].set_xlabel("year")
    axes[1].grid(alpha=0.3)
    path = outdir / "gabor_stft.png"
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path
