"""NumPy models of singular spectrum analysis shared by the SSA and MSSA tests.

Written from the method's definition, independently of the native code: the
trajectory matrix, NumPy's SVD or a plain power iteration, diagonal averaging
and the grouping rules.
"""

import math

import numpy as np


def trajectory(y, L):
    """L x K Hankel matrix of a series, or the channel blocks stacked for an (N, C) panel."""
    y = np.asarray(y, dtype=float)
    K = len(y) - L + 1
    if y.ndim == 1:
        return np.array([y[l : l + K] for l in range(L)])
    return np.vstack([trajectory(y[:, c], L) for c in range(y.shape[1])])


def diagonal_average(M):
    """Averages of the anti-diagonals of a P x Q matrix, a series of P + Q - 1 values."""
    P, Q = M.shape
    acc = np.zeros(P + Q - 1)
    cnt = np.zeros(P + Q - 1)
    for j in range(P):
        acc[j : j + Q] += M[j]
        cnt[j : j + Q] += 1
    return acc / cnt


def reconstruct(sigma, u, v, channels):
    """One component: a series (channels = 1) or an (N, C) panel of sigma * u_c * v^T."""
    L = len(u) // channels
    parts = [diagonal_average(sigma * np.outer(u[c * L : (c + 1) * L], v)) for c in range(channels)]
    return parts[0] if channels == 1 else np.stack(parts, axis=1)


def exact_triplets(X, J):
    U, S, Vt = np.linalg.svd(X, full_matrices=False)
    return [(S[i], U[:, i], Vt[i]) for i in range(min(J, len(S))) if S[i] > 1e-12]


class PolarNormals:
    """Standard normals of the seeded source: raw MT19937 words (init_genrand(seed)),
    53-bit uniforms (a + b * 2^32) / 2^64, then the polar method with one spare."""

    def __init__(self, seed, keep_spare=True):
        self.bits = np.random.RandomState(seed)._bit_generator
        self.spare = None
        self.keep_spare = keep_spare

    def uniform(self):
        a, b = (float(w) for w in self.bits.random_raw(2))
        u = (a + b * 4294967296.0) / 18446744073709551616.0
        return 0.9999999999999999 if u >= 1.0 else u

    def normal(self):
        if self.spare is not None:
            value, self.spare = self.spare, None
            return value
        while True:
            x = 2.0 * self.uniform() - 1.0
            y = 2.0 * self.uniform() - 1.0
            r2 = x * x + y * y
            if r2 <= 1.0 and r2 != 0.0:
                break
        m = math.sqrt((math.log(r2) * -2.0) / r2)
        self.spare = x * m
        return y * m

    def vector(self, n):
        v = np.array([self.normal() for _ in range(n)])
        if not self.keep_spare:
            self.spare = None
        return v


def _normalized(x):
    n = math.sqrt(float(np.dot(x, x)))
    return x if n <= 2.220446049250313e-16 else x / n


def power_triplets(X, J, iterations, seed, keep_spare=True):
    W = np.array(X, dtype=float)
    normals = PolarNormals(seed, keep_spare)
    out = []
    for _ in range(J):
        v = _normalized(normals.vector(W.shape[1]))
        for _ in range(max(2, iterations)):
            u = _normalized(W @ v)
            v = _normalized(W.T @ u)
        sigma = float(u @ (W @ v))
        if not math.isfinite(sigma) or abs(sigma) <= 1e-10:
            break
        p = int(np.argmax(np.abs(u)))
        if u[p] < 0:
            u, v = -u, -v
        out.append((sigma, u, v))
        W = W - np.outer(u * sigma, v)
    return out


def _sequential_dot(a, b):
    s = 0.0
    for x, y in zip(a.tolist(), b.tolist()):
        s = s + x * y
    return s


def _sequential_normalized(x):
    n = math.sqrt(_sequential_dot(x, x))
    return x if n <= 2.220446049250313e-16 else x / n


def _rows_times(W, v):
    """W v, each row's sum from 0.0 over the columns in increasing order."""
    s = np.zeros(W.shape[0])
    for k in range(W.shape[1]):
        s = s + W[:, k] * v[k]
    return s


def _columns_times(W, u):
    """W^T u, each column's sum from 0.0 over the rows in increasing order."""
    s = np.zeros(W.shape[1])
    for r in range(W.shape[0]):
        s = s + W[r] * u[r]
    return s


def sequential_power_triplets(X, J, iterations, seed):
    """power_triplets with every sum in the solver's order, so that the results are its bits: sums
    from 0.0 in increasing index order, the deflation as W - v (u sigma), and the first entry of
    largest magnitude (NaN never) fixing the sign."""
    W = np.array(X, dtype=float)
    normals = PolarNormals(seed)
    out = []
    for _ in range(J):
        v = _sequential_normalized(normals.vector(W.shape[1]))
        for _ in range(max(2, iterations)):
            u = _sequential_normalized(_rows_times(W, v))
            v = _sequential_normalized(_columns_times(W, u))
        sigma = _sequential_dot(u, _rows_times(W, v))
        if not math.isfinite(sigma) or abs(sigma) <= 1e-10:
            break
        p, largest = 0, 0.0
        for i, e in enumerate(np.abs(u).tolist()):
            if e > largest:
                p, largest = i, e
        if u[p] < 0:
            u, v = -u, -v
        out.append((sigma, u, v))
        W = W - v[None, :] * (u * sigma)[:, None]
    return out


def sequential_reconstruct(sigma, u, v, channels):
    """reconstruct with the solver's sums: acc[j + k] + (u[j] sigma) v[k] in increasing j."""
    L = len(u) // channels
    N = L + len(v) - 1
    cnt = np.array([min(t + 1, L, len(v), N - t) for t in range(N)], dtype=float)
    parts = []
    for c in range(channels):
        acc = np.zeros(N)
        for j in range(L):
            acc[j : j + len(v)] = acc[j : j + len(v)] + (u[c * L + j] * sigma) * v
        parts.append(acc / cnt)
    return parts[0] if channels == 1 else np.stack(parts, axis=1)


def dominant_frequency(x, fs):
    """Strongest bin k = 1 .. n // 2 of the DFT (first on ties), in cycles per time unit."""
    n = len(x)
    if n < 4 or fs <= 0:
        return 0.0
    power = np.abs(np.fft.rfft(x)[1 : n // 2 + 1]) ** 2
    return (int(np.argmax(power)) + 1) * fs / n


def group(freqs, trend=(), season=(), primary_period=None, tol_ratio=0.25, threshold=None):
    """Trend and season lists of the grouping rules for components of the given frequencies."""
    n = len(freqs)
    if trend or season:
        return list(trend), list(season)
    if primary_period is None:
        return [i for i in (0, 1) if i < n], [i for i in (2, 3) if i < n]
    p = float(primary_period)
    f0 = 1.0 / p if p != 0 else math.inf
    floor = lambda x: 1e-8 if x < 1e-8 else x  # noqa: E731  (keeps NaN)
    t, s = [], []
    if p > 0 and f0 > 0:
        tol = floor(tol_ratio * f0)
        thr = floor(0.25 * f0 if threshold is None else float(threshold))
        for i, f in enumerate(freqs):
            if f <= thr:
                t.append(i)
            elif abs(f - f0) <= tol:
                s.append(i)
    else:
        thr = floor(0.05 if threshold is None else float(threshold))
        t = [i for i, f in enumerate(freqs) if f <= thr]
    if n >= 1:
        t = t or [0]
        if not s:
            s = [i for i in range(n) if i not in t][:1]
    return t, s


def sum_listed(indices, components, shape):
    total = np.zeros(shape)
    for i in indices:
        if 0 <= i < len(components):
            total = total + components[i]
    return total
