"""The Gabor spectrum's axes and a cluster model fitted to a series' own spectrum."""

from __future__ import annotations

import math
import operator

import numpy as np
from numpy.typing import ArrayLike, NDArray

import _movari_native as native

# gabor_cluster_decompose divides by a scale only when its magnitude exceeds
# this single-precision constant, and by 1.0 otherwise (NaN included).
_SMALLEST_SCALE = np.float32(1e-12)


def stft_axes(
    n_frames: int, win_len: int, hop: int, n_fft: int, fs: float = 1.0
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The time of each frame's centre and the frequency of each bin of a spectrum.

    ``gabor_stft_rfft`` returns a spectrum of shape (frames, bins). Its frames
    are not centred on the samples: frame ``f`` covers the samples
    ``f * hop`` .. ``f * hop + win_len - 1``, so its centre lies at
    ``(f * hop + (win_len - 1) / 2) / fs``; bin ``k`` is the frequency
    ``k * fs / n_fft``, for ``k`` = 0 .. ``n_fft // 2``.

    Parameters
    ----------
    n_frames
        Number of frames, the spectrum's ``shape[0]``; 0 or more.
    win_len, hop, n_fft
        The arguments the spectrum was made with: ``win_len > 0``,
        ``hop > 0``, ``n_fft >= win_len``.
    fs
        Samples per time unit, finite and positive: times come in time units,
        frequencies in cycles per time unit (samples and cycles per sample
        with the default 1.0).

    Returns
    -------
    times, frequencies
        Two new float64 arrays of shapes (n_frames,) and (n_fft // 2 + 1,).

    Raises
    ------
    ValueError
        For a negative ``n_frames``, window arguments ``gabor_stft_rfft``
        refuses, or ``fs`` not finite and positive.

    Examples
    --------
    >>> times, freqs = stft_axes(3, 4, 2, 8, fs=2.0)
    >>> times.tolist(), freqs.tolist()
    ([0.75, 1.75, 2.75], [0.0, 0.25, 0.5, 0.75, 1.0])
    """
    n_frames, win_len, hop, n_fft = (operator.index(v) for v in (n_frames, win_len, hop, n_fft))
    if n_frames < 0:
        raise ValueError(f"stft_axes needs n_frames >= 0, got {n_frames}.")
    if not (win_len > 0 and hop > 0 and n_fft >= win_len):
        raise ValueError(f"stft_axes needs win_len > 0, hop > 0 and n_fft >= win_len, "
                         f"got win_len {win_len}, hop {hop}, n_fft {n_fft}.")
    fs = float(fs)
    if not (math.isfinite(fs) and fs > 0):
        raise ValueError(f"stft_axes needs a finite, positive fs, got {fs}.")
    times = (np.arange(n_frames, dtype=np.float64) * hop + (win_len - 1) / 2) / fs
    frequencies = np.arange(n_fft // 2 + 1, dtype=np.float64) * fs / n_fft
    return times, frequencies


def _features(spectrum: NDArray[np.complex64], use_log_amp: bool) -> NDArray[np.float32]:
    """The (time, frequency, amplitude) features of every bin, frame-major, in single precision.

    The same values gabor_cluster_decompose computes: time t / (T - 1) and
    frequency f / (F - 1) (0 for a single frame or bin), amplitude the
    magnitude of the complex64 value or log(1 + magnitude).
    """
    T, F = spectrum.shape
    time = np.arange(T, dtype=np.float32) / np.float32(T - 1) if T > 1 else np.zeros(T, np.float32)
    freq = np.arange(F, dtype=np.float32) / np.float32(F - 1) if F > 1 else np.zeros(F, np.float32)
    amp = np.abs(spectrum)
    if use_log_amp:
        amp = np.log1p(amp)
    columns = np.broadcast_arrays(time[:, None], freq[None, :], amp)
    return np.stack(columns, axis=-1).reshape(-1, 3)


def _squared_distances(points: NDArray[np.float64], centres: NDArray[np.float64]) -> NDArray[np.float64]:
    """(clusters, points): the squared distance of every point to every centre."""
    return np.stack([np.einsum("ij,ij->i", points - c, points - c) for c in centres])


def _kmeans_plus_plus(points: NDArray[np.float64], k: int, rng: np.random.Generator) -> NDArray[np.float64]:
    """k starting centres: the first uniformly, each next with probability proportional to its squared distance."""
    chosen = [int(rng.integers(len(points)))]
    nearest = _squared_distances(points, points[chosen])[0]
    for _ in range(1, k):
        total = float(nearest.sum())
        pick = int(rng.choice(len(points), p=nearest / total)) if total > 0 else int(rng.integers(len(points)))
        chosen.append(pick)
        nearest = np.minimum(nearest, _squared_distances(points, points[[pick]])[0])
    result: NDArray[np.float64] = points[chosen].copy()
    return result


def fit_gabor_clusters(
    x: ArrayLike,
    n_clusters: int,
    win_len: int,
    hop: int,
    n_fft: int,
    window: ArrayLike,
    use_log_amp: bool = True,
    seed: int = 0,
    max_iter: int = 100,
    *,
    scale: tuple[float, float, float] = (1.0, 1.0, 1.0),
) -> tuple[NDArray[np.float32], NDArray[np.float32], NDArray[np.float32]]:
    """A cluster model for ``gabor_cluster_decompose``, fitted to the series' own spectrum.

    The spectrum is ``gabor_stft_rfft(x, win_len, hop, n_fft, window)``. Each
    of its bins is described by the three features ``gabor_cluster_decompose``
    computes (time ``t / (T - 1)``, frequency ``f / (F - 1)``, and the
    magnitude, or ``log(1 + magnitude)`` with ``use_log_amp``); ``mu`` is
    their mean, ``sigma`` their standard deviation times ``scale``, and the
    features are standardised as the decomposition does it,
    ``(feature - mu) / sigma``.
    k-means groups the standardised bins: a k-means++ start drawn from
    ``numpy.random.default_rng(seed)``, then Lloyd iterations until no bin
    changes cluster or ``max_iter`` is reached. The same arguments give the
    same model.

    Pass the model with the same ``win_len``, ``hop``, ``n_fft``, ``window``
    and ``use_log_amp``::

        centroids, mu, sigma = fit_gabor_clusters(x, 3, win_len, hop, n_fft, window)
        r = gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window, True)

    Parameters
    ----------
    x
        The series, one-dimensional, finite.
    n_clusters
        Number of clusters, 1 .. the number of bins of the spectrum.
    win_len, hop, n_fft, window
        The STFT arguments, as ``gabor_stft_rfft`` takes them.
    use_log_amp
        Whether the amplitude feature is ``log(1 + magnitude)``.
    seed
        Seed of the k-means++ start.
    max_iter
        Most Lloyd iterations, 0 or more.
    scale
        Factors of the three standard deviations, finite and positive: a
        feature with a larger one counts less in the distances. With
        ``(10.0, 1.0, 1.0)`` the clusters are bands of frequency and strength
        rather than epochs of the series.

    Returns
    -------
    centroids, mu, sigma
        float32 arrays of shapes (n_clusters, 3), (3,) and (3,), columns in
        feature order (time, frequency, amplitude), centroids in standardised
        units and in ascending order of frequency (then amplitude, then time),
        so that ``Cluster_0`` is the slowest. A feature that does not vary
        (time, when the spectrum has one frame) has ``sigma`` 1.0, the scale
        the decomposition uses for it, whatever its ``scale``.

    Raises
    ------
    ValueError
        For ``n_clusters`` outside 1 .. the number of bins, a negative
        ``max_iter``, a spectrum that is not finite, and the arguments
        ``gabor_stft_rfft`` refuses.
    """
    n_clusters, max_iter = operator.index(n_clusters), operator.index(max_iter)
    if max_iter < 0:
        raise ValueError(f"fit_gabor_clusters needs max_iter >= 0, got {max_iter}.")
    factors = np.asarray(scale, dtype=np.float64)
    if factors.shape != (3,) or not (np.isfinite(factors).all() and (factors > 0).all()):
        raise ValueError(f"fit_gabor_clusters needs three finite, positive scale factors, got {scale}.")
    spectrum = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    features = _features(spectrum, use_log_amp)
    if not 1 <= n_clusters <= len(features):
        raise ValueError(f"fit_gabor_clusters needs 1 <= n_clusters <= {len(features)} (the bins of the "
                         f"spectrum), got {n_clusters}.")
    if not np.isfinite(features).all():
        raise ValueError("fit_gabor_clusters needs a finite spectrum: the series holds NaN or infinite values.")
    mu = features.mean(axis=0, dtype=np.float64).astype(np.float32)
    sigma = (features.std(axis=0, dtype=np.float64) * factors).astype(np.float32)
    sigma[~(np.abs(sigma) > _SMALLEST_SCALE)] = 1.0
    points = ((features - mu) / sigma).astype(np.float64)

    centres = _kmeans_plus_plus(points, n_clusters, np.random.default_rng(seed))
    labels = np.full(len(points), -1)
    for _ in range(max_iter):
        new_labels = np.argmin(_squared_distances(points, centres), axis=0)
        if np.array_equal(new_labels, labels):
            break
        labels = new_labels
        counts = np.bincount(labels, minlength=n_clusters)
        sums = np.stack([np.bincount(labels, weights=points[:, j], minlength=n_clusters) for j in range(3)], axis=1)
        filled = counts > 0  # an emptied cluster keeps its centre
        centres[filled] = sums[filled] / counts[filled, None]
    order = np.lexsort((centres[:, 0], centres[:, 2], centres[:, 1]))
    return centres[order].astype(np.float32), mu, sigma
