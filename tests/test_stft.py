"""stft: windows by name in the periodic convention, the spectrum's axes, and its picture."""

import re

import numpy as np
import pytest

import _movari_native as native
from movari_native import plot_spectrogram, stft

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module

pytest.importorskip("scipy", reason="windows by name need the scipy extra")

X = np.sin(2 * np.pi * 0.2 * np.arange(100)) + np.random.default_rng(1234).normal(0, 0.1, 100)
M = np.arange(16)
# Periodic windows of 16 samples, written from their definitions: one period
# of the cosine series over 16 points, not 15.
WINDOWS = [
    ("hann", 0.5 - 0.5 * np.cos(2 * np.pi * M / 16)),
    ("hamming", 0.54 - 0.46 * np.cos(2 * np.pi * M / 16)),
    ("boxcar", np.ones(16)),
    ("blackman", 0.42 - 0.5 * np.cos(2 * np.pi * M / 16) + 0.08 * np.cos(4 * np.pi * M / 16)),
]


@pytest.mark.parametrize("name, window", WINDOWS, ids=[w[0] for w in WINDOWS])
def test_a_window_by_name_is_the_periodic_window(name, window):
    s = stft(X, win_len=16, hop=4, window=name)
    np.testing.assert_allclose(s.window, window, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(s.values, native.gabor_stft_rfft(X, 16, 4, 16, s.window))


def test_a_window_as_samples_is_taken_as_it_is():
    window = np.linspace(0.1, 1.0, 16)
    s = stft(X, win_len=16, hop=4, n_fft=32, window=window)
    np.testing.assert_array_equal(s.window, window)
    np.testing.assert_array_equal(s.values, native.gabor_stft_rfft(X, 16, 4, 32, window))


def test_the_axes_are_frame_centres_and_bin_frequencies_in_the_callers_units():
    s = stft(X, win_len=16, hop=4, n_fft=32, fs=10.0)  # 10 samples a second
    assert s.values.shape == (22, 17)
    np.testing.assert_allclose(s.times, (4 * np.arange(22) + 7.5) / 10.0, rtol=1e-15)
    np.testing.assert_allclose(s.freqs, np.arange(17) * 10.0 / 32, rtol=1e-15)
    assert s.extent == pytest.approx((0.75 - 0.2, s.times[-1] + 0.2, -10 / 64, 5.0 + 10 / 64))
    # The tone of 0.2 cycles a sample is 2 cycles a second.
    assert s.freqs[np.abs(s.values).mean(axis=0).argmax()] == pytest.approx(2.0, abs=10.0 / 32)


@pytest.mark.parametrize("window, message", [
    ("nonesuch", "unknown window 'nonesuch'"),
    (("kaiser",), "unknown window ('kaiser',)"),
    (np.ones(15), "Gabor window length must match win_len."),
], ids=["name", "no-parameter", "length"])
def test_bad_windows_are_refused(window, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        stft(X, win_len=16, hop=4, window=window)


matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")


def test_the_spectrogram_has_its_axes_in_the_callers_units():
    import matplotlib.pyplot as plt

    s = stft(X, win_len=16, hop=4, fs=10.0)
    fig = plot_spectrogram(s, time_unit="s")
    try:
        ax, bar = fig.axes
        assert ax.get_xlabel() == "time (s, frame centre)" and ax.get_ylabel() == "frequency (cycles/s)"
        assert ax.get_title() == "spectrogram: window 16, hop 4, n_fft 16" and bar.get_ylabel() == "magnitude (dB)"
        (image,) = ax.get_images()
        assert tuple(image.get_extent()) == pytest.approx(s.extent)
        assert image.get_array().shape == (9, 22)
    finally:
        plt.close(fig)
