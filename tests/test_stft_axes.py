"""stft_axes against the frames and bins of gabor_stft_rfft itself."""

import numpy as np
import pytest

import _movari_native as native
from movari_native import stft_axes

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module


@pytest.mark.parametrize("win_len, hop, n_fft, fs", [(8, 3, 8, 1.0), (9, 2, 9, 12.0), (7, 2, 9, 12.0),
                                                   (5, 5, 16, 0.5)])
def test_frame_centres_and_bin_frequencies_match_the_spectrum(win_len, hop, n_fft, fs):
    n = 60
    # A ramp through a box window: bin 0 of a frame is win_len times the mean
    # sample index it covers, its centre.
    Z = native.gabor_stft_rfft(np.arange(n, dtype=np.float64), win_len, hop, n_fft, np.ones(win_len))
    times, freqs = stft_axes(Z.shape[0], win_len, hop, n_fft, fs)
    assert times.shape == (Z.shape[0],) and freqs.shape == (Z.shape[1],)
    np.testing.assert_allclose(times * fs, Z[:, 0].real / win_len, rtol=1e-6)
    assert (Z.shape[0] - 1) * hop + win_len <= n < Z.shape[0] * hop + win_len  # every frame whole
    # A cosine at the frequency of bin k fills bin k of every frame alone,
    # when a box window spans the whole transform.
    if win_len == n_fft:
        for k in range(1, (n_fft + 1) // 2):
            tone = np.cos(2 * np.pi * freqs[k] * np.arange(n) / fs + 0.3)
            magnitude = np.abs(native.gabor_stft_rfft(tone, win_len, hop, n_fft, np.ones(win_len)))
            np.testing.assert_allclose(magnitude[:, k], n_fft / 2, rtol=1e-5)
            np.testing.assert_allclose(np.delete(magnitude, k, axis=1), 0.0, atol=1e-4)


def test_the_arithmetic_in_time_units():
    times, freqs = stft_axes(4, 120, 12, 120, fs=12.0)
    np.testing.assert_array_equal(times, (np.arange(4) * 12 + 59.5) / 12)
    np.testing.assert_array_equal(freqs, np.arange(61) / 10)
    assert stft_axes(0, 1, 1, 1)[0].shape == (0,)


@pytest.mark.parametrize("args, message", [
    ((-1, 4, 2, 8), "n_frames >= 0, got -1"),
    ((3, 0, 2, 8), "win_len > 0, hop > 0 and n_fft >= win_len, got win_len 0, hop 2, n_fft 8"),
    ((3, 4, 0, 8), "got win_len 4, hop 0, n_fft 8"),
    ((3, 9, 2, 8), "got win_len 9, hop 2, n_fft 8"),
    ((3, 4, 2, 8, 0.0), "finite, positive fs, got 0.0"),
    ((3, 4, 2, 8, float("nan")), "finite, positive fs, got nan"),
])
def test_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        stft_axes(*args)
