"""gabor_stft_rfft and gabor_istft_rfft against scipy.signal and a NumPy pipeline.

Same framing everywhere: non-centred frames of win_len = n_fft samples, hop = n_fft / 4,
Gaussian window, no padding, no detrending. Peers:
  scipy    scipy.signal.stft / istft (boundary=None / False, padded=False)
  numpy    strided framing * window, numpy.fft.rfft, complex64; numpy.fft.irfft frames and a
           vectorised overlap-add divided by the window-square sum
The native forward transform is a radix-2 FFT of every frame for powers of two. Other lengths
store the single-precision rounding of each value's direct DFT sum: a chirp transform with a
proven error bound decides most values and the direct sums form the rest (short frames take the
quadratic direct DFT, which is as cheap there); their inverse is the direct DFT.

Run: .venv/bin/python benchmarks/bench_gabor_stft.py
"""

import sys
from pathlib import Path

import numpy as np
import scipy.signal as ss
from numpy.lib.stride_tricks import sliding_window_view

import _movari_native as native

sys.path.insert(0, str(Path(__file__).resolve().parent))
from _timing import best_time, print_table  # noqa: E402

CASES = [(n_fft, n) for n_fft in (128, 1024, 4096) for n in (10**4, 10**5, 10**6)]
CASES += [(n_fft, n) for n_fft in (100, 1000) for n in (10**4, 10**5, 10**6)]


def window_for(n):
    return np.exp(-0.5 * ((np.arange(n) - (n - 1) / 2) / (n / 6)) ** 2)


def numpy_stft(x, win_len, hop, n_fft, w):
    return np.fft.rfft(sliding_window_view(x, win_len)[::hop] * w, n=n_fft).astype(np.complex64)


def numpy_istft(Z, win_len, hop, n_fft, w, length):
    frames = np.fft.irfft(Z, n=n_fft)[:, :win_len] * w
    t = len(Z)
    acc = np.zeros(t * hop + win_len)
    wsum = np.zeros_like(acc)
    for r in range(win_len // hop):  # hop divides win_len: one strided add per offset
        part = slice(r * hop, (r + 1) * hop)
        acc[r * hop:r * hop + t * hop] += frames[:, part].reshape(-1)
        wsum[r * hop:r * hop + t * hop] += np.tile(w[part] ** 2, t)
    acc, wsum = acc[:length], wsum[:length]
    return np.where(wsum > 1e-12, acc / np.where(wsum > 1e-12, wsum, 1.0), 0.0)


def main():
    rng = np.random.default_rng(1234)
    fwd_rows, inv_rows = [], []
    for n_fft, n in CASES:
        win_len, hop = n_fft, n_fft // 4
        w = window_for(win_len)
        x = rng.standard_normal(n)
        noverlap = win_len - hop

        def ours():
            return native.gabor_stft_rfft(x, win_len, hop, n_fft, w)

        def scipy_stft():
            return ss.stft(x, window=w, nperseg=win_len, noverlap=noverlap, nfft=n_fft, detrend=False,
                           return_onesided=True, boundary=None, padded=False, scaling="spectrum")[2]

        Z = ours()
        S = scipy_stft()
        reach = (len(Z) - 1) * hop + win_len
        scale = np.abs(Z).max()
        assert np.allclose(S.T * w.sum(), Z, rtol=0, atol=1e-5 * scale), "scipy STFT differs"
        assert np.allclose(numpy_stft(x, win_len, hop, n_fft, w), Z, rtol=0, atol=1e-5 * scale)
        quick = n_fft not in (128, 1024, 4096)
        rounds = dict(repeat=2, min_total=0.0) if quick else {}
        t_ours = best_time(ours, **rounds)
        t_scipy = best_time(scipy_stft, **rounds)
        t_numpy = best_time(lambda: numpy_stft(x, win_len, hop, n_fft, w), **rounds)
        fwd_rows.append([n_fft, n, len(Z), t_ours, t_scipy, t_numpy, t_scipy / t_ours, t_numpy / t_ours])

        def ours_inv():
            return native.gabor_istft_rfft(Z, win_len, hop, n_fft, w, n)

        def scipy_inv():
            return ss.istft(S, window=w, nperseg=win_len, noverlap=noverlap, nfft=n_fft,
                            input_onesided=True, boundary=False, scaling="spectrum")[1]

        y = ours_inv()
        assert np.allclose(y[:reach], x[:reach], rtol=0, atol=1e-4), "round trip"
        assert np.allclose(scipy_inv()[:reach], y[:reach], rtol=0, atol=1e-4), "scipy ISTFT differs"
        assert np.allclose(numpy_istft(Z, win_len, hop, n_fft, w, n), y, rtol=0, atol=1e-4)
        t_ours = best_time(ours_inv, **rounds)
        t_scipy = best_time(scipy_inv, **rounds)
        t_numpy = best_time(lambda: numpy_istft(Z, win_len, hop, n_fft, w, n), **rounds)
        inv_rows.append([n_fft, n, len(Z), t_ours, t_scipy, t_numpy, t_scipy / t_ours, t_numpy / t_ours])

    header = ["n_fft", "n", "frames", "native s", "scipy s", "numpy s", "scipy/native", "numpy/native"]
    print_table("gabor_stft_rfft (win_len = n_fft, hop = n_fft / 4)", header, fwd_rows)
    print_table("gabor_istft_rfft (same framing, length = n)", header, inv_rows)


if __name__ == "__main__":
    main()
