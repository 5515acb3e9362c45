"""Print a digest of the outputs of the functions with vector lanes, one line per case.

Run under the default build and one of another lane width (portable, SSE2
only, AVX2 always) by the lanes sessions of noxfile.py, which require the lines
to be identical: every width must give the same bits. The
one exception is the sign and payload of a NaN: where two NaNs meet in an
addition or a product, IEEE arithmetic returns one of them, and which one
follows the operand order the compiler picked for that commutative
operation, so NaNs are compared as NaNs.
"""

import hashlib

import numpy as np

import _movari_native as native


def digest(*arrays):
    h = hashlib.sha256()
    for a in arrays:
        parts = np.ascontiguousarray(a).view(np.float32 if a.dtype == np.complex64 else np.float64).copy()
        parts[np.isnan(parts)] = np.nan
        h.update(parts.tobytes())
    return h.hexdigest()[:16]


def series(rng, n, hostile):
    x = rng.standard_normal(n) * 10
    if hostile and n > 2:
        x[n // 3], x[n // 2], x[-1] = np.inf, np.nan, -1e308
    return x


def main():
    rng = np.random.default_rng(1234)
    window_of = lambda n: 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n) + 0.1  # noqa: E731
    # (win_len, hop, n_fft): frames in lanes, single frames in blocks and across them, direct
    # lengths; six frames, so that a block of four frames is followed by a part-filled one
    for win_len, hop, n_fft in [(1, 1, 1), (2, 1, 2), (4, 2, 8), (7, 3, 7), (100, 25, 128), (1024, 256, 1024),
                                (3000, 1000, 2**16), (5000, 2500, 2**17), (3000, 3000, 2**21)]:
        for hostile in (False, True):
            n = win_len + 5 * hop
            x = series(rng, n, hostile)
            w = window_of(win_len)
            Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, w)
            y = native.gabor_istft_rfft(Z, win_len, hop, n_fft, w, n)
            print("stft", win_len, hop, n_fft, hostile, digest(Z, y))
    # the direct sums: odd, even and prime lengths, 1 .. 9 frames, so that the last group of two or
    # four frames is part-filled; series at near-subnormal and near-overflow scales, spectra with
    # non-finite and subnormal bins and bins near the single-precision limit
    for n_fft in (15, 100, 101, 360):
        for n_frames in (1, 2, 3, 5, 9):
            win_len, hop = n_fft, max(1, n_fft // 3)
            n = win_len + (n_frames - 1) * hop
            w = window_of(win_len)
            for scale, bin_scale in ((1.0, 1.0), (1e-300, 1e-41), (1e300, 1e38)):
                with np.errstate(over="ignore"):  # the hostile samples and the largest bins overflow
                    x = series(rng, n, n_frames > 2) * scale
                    shape = (n_frames, n_fft // 2 + 1)
                    spectrum = ((rng.standard_normal(shape) + 1j * rng.standard_normal(shape)) * bin_scale).astype(
                        np.complex64)
                spectrum[0, n_fft // 4] = (complex(np.inf, 1.0), complex(np.nan, 0.0), complex(1.0, -np.inf))[n_frames % 3]
                Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, w)
                y = native.gabor_istft_rfft(spectrum, win_len, hop, n_fft, w, n)
                print("direct", n_fft, n_frames, scale, digest(Z, y))
    t = np.arange(400)
    x = 0.02 * t + np.sin(2 * np.pi * t / 12) + 0.3 * rng.standard_normal(len(t))
    centroids = rng.standard_normal((6, 3)).astype(np.float32)
    mu, sigma = np.array([0.5, 0.5, 1.0], np.float32), np.array([0.3, 0.3, 2.0], np.float32)
    for n_fft, log_amp, cap in [(16, False, -1), (17, True, 2), (64, False, 3)]:
        r = native.gabor_cluster_decompose(x, centroids, mu, sigma, 16, 4, n_fft, window_of(16), log_amp, cap)
        print("cluster", n_fft, log_amp, cap, digest(r["trend"], r["season"], r["residual"], *r["components"].values()),
              r["meta"]["used_clusters"])
    for n, K, init, alpha, tau in [(5, 1, 0, 2000.0, 0.0), (101, 3, 1, 2000.0, 0.5), (300, 5, 2, -1.0, 0.1)]:
        y = np.sin(np.arange(n) / 3.0) + 0.1 * rng.standard_normal(n)
        r = native.vmd_decompose(y, alpha, tau, K, 0, init, 1e-7, 80)
        print("vmd", n, K, init, alpha, tau, digest(r["modes"], r["omega"]), r["meta"]["iterations"])
    # Bins in whole and part-filled lane groups (T mod 4 of 0 and 2, odd n), one to six modes, hostile
    # values
    for n in (4, 5, 6, 10, 14, 31, 258):
        for K in range(1, 7):
            for hostile in (False, True):
                y = series(rng, n, hostile)
                r = native.vmd_decompose(y, 500.0, 0.2 * (K % 2), K, K % 2, 1 + K % 2, 1e-9, 30)
                print("vmd", n, K, hostile, digest(r["modes"], r["omega"]), r["meta"]["iterations"])
    # The moving average at lengths around the lane widths, windows and periods below and beyond n
    for n in (0, 1, 2, 3, 4, 5, 7, 9, 13, 101, 1003):
        for hostile in (False, True):
            y = series(rng, n, hostile)
            for w, p in [(1, None), (1, 3), (3, None), (5, 2), (13, 12), (2 * n + 3, 5), (3, n + 1)]:
                r = native.ma_baseline_decompose(y, w, p)
                print("ma", n, hostile, w, p, digest(r["trend"], r["season"], r["residual"]))

    # Subspace products and reconstruction: rows (window, or channels times
    # window) and columns below, at and past the lane groups, part-filled
    # groups, several passes; rank 1; both solvers.
    for n, window, rank, hostile in [(7, 2, 1, False), (30, 7, 4, False), (61, 13, 6, True), (200, 25, 1, False),
                                     (500, 61, 5, False), (501, 100, 3, True), (3001, 41, 4, False)]:
        y = series(rng, n, hostile) + np.sin(np.arange(n) / 4.0)
        for mode in ("exact", "fast") if not hostile else ("fast",):
            r = native.ssa_decompose(y, window, rank, [0], [1, 2], 0.0, None, 0.25, None, mode, 5, 3)
            print("ssa", n, window, rank, hostile, mode, digest(r["trend"], r["season"], r["residual"]),
                  r["meta"]["singular_values"])
    for n, channels, window, rank in [(9, 2, 2, 1), (40, 3, 5, 4), (120, 5, 9, 5), (400, 4, 31, 3)]:
        y = rng.standard_normal((n, channels)) + np.sin(np.arange(n) / 6.0)[:, None]
        for mode in ("exact", "fast"):
            r = native.mssa_decompose(y, window, rank, [], [], 0.0, None, 0.25, None, mode, 5, 3)
            print("mssa", n, channels, window, rank, mode, digest(r["components"]["modes"]), r["meta"]["singular_values"])


if __name__ == "__main__":
    main()
