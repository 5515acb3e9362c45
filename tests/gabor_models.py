"""NumPy models of the Gabor framing, shared by the Gabor test files."""

import numpy as np

from dft_models import direct_dft


def hann(n):
    """Periodic Hann window: its first sample is 0."""
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def frames_model(x, win_len, hop, n_fft, window, exact=False):
    """numpy.fft.rfft of the non-centred, windowed, zero-padded frames, or with exact the direct sum."""
    n = len(x)
    n_frames = 1 if n < win_len else (n - win_len) // hop + 1
    padded = np.zeros(max(n, win_len))
    padded[:n] = x
    frames = np.stack([padded[f * hop:f * hop + win_len] * window for f in range(n_frames)])
    if exact:
        return direct_dft(np.pad(frames, ((0, 0), (0, n_fft - win_len))), n_fft // 2 + 1)
    return np.fft.rfft(frames, n=n_fft, axis=1)


def istft_model(Z, win_len, hop, n_fft, window, length, exact=False):
    """Windowed overlap-add of numpy.fft.irfft frames, normalised by the window-square sum; with
    exact, the frames are the real parts of the direct sum over the bins and their conjugate mirror."""
    if exact:
        full = np.zeros((len(Z), n_fft), dtype=np.complex128)
        full[:, :Z.shape[1]] = Z
        k = np.arange(1, (n_fft + 1) // 2)
        full[:, n_fft - k] = np.conj(full[:, k])
        frames = direct_dft(full, win_len, inverse=True).real
    else:
        frames = np.fft.irfft(Z.astype(np.complex128), n=n_fft, axis=1)[:, :win_len]
    acc = np.zeros(win_len + length + len(Z) * hop)
    wsum = np.zeros_like(acc)
    for f, frame in enumerate(frames):
        acc[f * hop:f * hop + win_len] += frame * window
        wsum[f * hop:f * hop + win_len] += window * window
    acc, wsum = acc[:length], wsum[:length]
    out = np.zeros(length)
    ok = wsum > 1e-12
    out[ok] = acc[ok] / wsum[ok]
    return out
