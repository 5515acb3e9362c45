"""NumPy models of the naive DFT with the module's arithmetic, the suite's one oracle for its sums.

Both sums take every angle through the C library's sine and cosine and add the
terms from 0.0 in order of the sample index, so finite results have the bits of
the module's direct sums; they differ in how the angle is rounded, as the
module's two sums do.
"""

import functools
import math

import numpy as np

_cos = np.frompyfunc(math.cos, 1, 1)
_sin = np.frompyfunc(math.sin, 1, 1)


# ---- the direct transform of the Gabor frames ----------------------------------------


@functools.lru_cache(maxsize=16)
def direct_terms(n, kept, inverse):
    """The cosines and sines of the angles (j * (k * -+2 pi)) / n, k < kept by rows, through the C library."""
    j = np.arange(n, dtype=np.float64)
    k = np.arange(kept, dtype=np.float64)
    theta = (j[None, :] * (k * (2 * math.pi if inverse else -2 * math.pi))[:, None]) / n
    return np.vectorize(math.cos)(theta), np.vectorize(math.sin)(theta)


def direct_dft(frames, kept, inverse=False):
    """Outputs 0 .. kept - 1 of the DFT of every row (the inverse scaled by 1 / n) as a direct sum:
    the angle (j * (k * -+2 pi)) / n of every pair through the C library's sine and cosine, and each
    output summed from 0.0 in order of j, a product part by part. Finite results have the exact bits
    of that sum."""
    frames = np.asarray(frames, dtype=np.complex128)
    n = frames.shape[1]
    c, d = direct_terms(n, kept, inverse)
    a, b = frames.real, frames.imag
    re = np.zeros((len(frames), kept))
    im = np.zeros((len(frames), kept))
    with np.errstate(invalid="ignore"):  # a non-finite frame gives NaN, as the transform does
        for i in range(n):
            re = re + (a[:, i:i + 1] * c[:, i] - b[:, i:i + 1] * d[:, i])
            im = im + (a[:, i:i + 1] * d[:, i] + b[:, i:i + 1] * c[:, i])
    out = np.empty((len(frames), kept), dtype=np.complex128)
    out.real, out.imag = (re / n, im / n) if inverse else (re, im)
    return out


# ---- the scan of the dominant-frequency estimate -------------------------------------


def bin_powers(x, bins):
    """re * re + im * im of the given bins of a real series: the angle j * ((2 pi * k) / n), re the
    sum of cos * x and im of -(x * sin), in increasing j."""
    x = np.asarray(x, dtype=float)
    n = len(x)
    omega = (6.283185307179586 * np.asarray(bins, dtype=float)) / n
    theta = np.arange(n, dtype=float)[None, :] * omega[:, None]
    with np.errstate(all="ignore"):
        re = np.cumsum(_cos(theta).astype(float) * x, axis=1)[:, -1]  # cumsum adds in index order
        im = np.cumsum(-(x * _sin(theta).astype(float)), axis=1)[:, -1]
        return re * re + im * im


def strongest_bin(x):
    """The first strictly greatest bin k = 1 .. n // 2 of the scan; 0 when no power beats -1."""
    best_k, best_power = 0, -1.0
    for k, p in enumerate(bin_powers(x, np.arange(1, len(x) // 2 + 1)), start=1):
        if p > best_power:
            best_k, best_power = k, p
    return best_k
