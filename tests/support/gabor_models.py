"""NumPy models of the Gabor framing, shared by the Gabor test files."""

import numpy as np

from .dft_models import direct_dft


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


def cluster_labels(Z, centroids, mu, sigma, use_log_amp):
    """(labels, standardised features, magnitudes, scales) of the bins of a spectrum, frame-major, with the
    single-precision features of the cluster decomposition and its nearest-centroid rule."""
    T, F = Z.shape
    f32 = np.float32
    time = np.arange(T, dtype=f32) / f32(T - 1) if T > 1 else np.zeros(T, f32)
    freq = np.arange(F, dtype=f32) / f32(F - 1) if F > 1 else np.zeros(F, f32)
    a = np.abs(Z)
    assert a.dtype == np.float32
    amp = np.log1p(a) if use_log_amp else a
    feats = np.stack(np.broadcast_arrays(time[:, None], freq[None, :], amp), axis=-1).reshape(-1, 3)
    scale = np.where(np.abs(sigma) > f32(1e-12), sigma, f32(1.0)).astype(f32)
    z = ((feats - mu) / scale).astype(f32)
    d = (z[:, None, :] - centroids[None, :, :]).astype(np.float64)
    dist = d[..., 0] ** 2 + d[..., 1] ** 2 + d[..., 2] ** 2
    return np.argmin(np.where(np.isnan(dist), np.inf, dist), axis=1), z, a, scale
