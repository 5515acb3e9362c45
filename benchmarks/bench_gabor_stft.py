"""gabor_stft_rfft and gabor_istft_rfft against scipy.signal and a NumPy pipeline.

Same framing everywhere: non-centred frames of win_len = n_fft samples, hop = n_fft / 4,
Gaussian window, no padding, no detrending. Peers:
  scipy     scipy.signal.stft / istft (boundary=None / False, padded=False)
  STFFT     scipy.signal.ShortTimeFFT: the forward transform of the same frames
            (k_offset = win_len // 2, phase_shift=None); the inverse of its own centred
            transform of the whole series (a few frames more than ours)
  numpy     strided framing * window, numpy.fft.rfft, complex64; numpy.fft.irfft frames and a
            vectorised overlap-add divided by the window-square sum
The native forward transform is a radix-2 FFT of every frame for powers of two. Other lengths
store the single-precision rounding of each value's direct DFT sum: a chirp transform with a
proven error bound decides most values and the direct sums form the rest (short frames take the
quadratic direct DFT, which is as cheap there); their inverse is the direct DFT.
Every result is checked against ours before it is timed. Ratios are peer time / ours: above
1 means ours is faster.

Every row is timed in one process, the contestants in turns, best of several rounds
(_timing.interleaved_best), so that a change of the machine's load reaches all alike.
To time an earlier build, install it into a directory (pip install --target DIR) and run
the script with PYTHONPATH=DIR on the cases it can afford (--n-fft, --sizes): the peers'
times in the two runs show how much the load differed.

Run: .venv/bin/python -m benchmarks.bench_gabor_stft [--n-fft N ...] [--sizes N ...]
"""

import argparse

import numpy as np
import scipy.signal as ss
from numpy.lib.stride_tricks import sliding_window_view

import _movari_native as native
from benchmarks._timing import interleaved_best, print_table

N_FFTS = (100, 128, 360, 1000, 1024, 4096)
SIZES = (10**4, 10**5, 10**6)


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


def timed_row(n_fft, n, frames, calls):
    """[n_fft, n, frames, native s, peer s ..., peer/native ...] of calls {"native": fn, peer: fn ...}."""
    big = n >= 10**6
    best = interleaved_best(calls, rounds=3 if big else 5, min_time=0.0 if big else 0.05, budget=20.0)
    peers = [best[name] for name in calls if name != "native"]
    return [n_fft, n, frames, best["native"], *peers, *(t / best["native"] for t in peers)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n-fft", type=int, nargs="+", default=N_FFTS, help="frame lengths")
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="series lengths")
    args = parser.parse_args()

    rng = np.random.default_rng(1234)
    fwd_rows, inv_rows = [], []
    for n_fft in args.n_fft:
        for n in args.sizes:
            win_len, hop = n_fft, n_fft // 4
            w = window_for(win_len)
            x = rng.standard_normal(n)
            noverlap = win_len - hop
            sft = ss.ShortTimeFFT(w, hop, fs=1.0, mfft=n_fft, scale_to=None, phase_shift=None)

            def ours():
                return native.gabor_stft_rfft(x, win_len, hop, n_fft, w)

            def scipy_stft():
                return ss.stft(x, window=w, nperseg=win_len, noverlap=noverlap, nfft=n_fft, detrend=False,
                               return_onesided=True, boundary=None, padded=False, scaling="spectrum")[2]

            Z = ours()
            frames = len(Z)

            def stfft_stft():
                return sft.stft(x, p0=0, p1=frames, k_offset=win_len // 2)

            S = scipy_stft()
            reach = (frames - 1) * hop + win_len
            scale = np.abs(Z).max()
            assert np.allclose(S.T * w.sum(), Z, rtol=0, atol=1e-5 * scale), "scipy STFT differs"
            assert np.allclose(stfft_stft().T, Z, rtol=0, atol=1e-5 * scale), "ShortTimeFFT differs"
            assert np.allclose(numpy_stft(x, win_len, hop, n_fft, w), Z, rtol=0, atol=1e-5 * scale)
            fwd_rows.append(timed_row(n_fft, n, frames, {
                "native": ours, "scipy": scipy_stft, "STFFT": stfft_stft,
                "numpy": lambda: numpy_stft(x, win_len, hop, n_fft, w)}))

            def ours_inv():
                return native.gabor_istft_rfft(Z, win_len, hop, n_fft, w, n)

            def scipy_inv():
                return ss.istft(S, window=w, nperseg=win_len, noverlap=noverlap, nfft=n_fft,
                                input_onesided=True, boundary=False, scaling="spectrum")[1]

            centred = sft.stft(x)

            def stfft_inv():
                return sft.istft(centred, k1=n)

            y = ours_inv()
            assert np.allclose(y[:reach], x[:reach], rtol=0, atol=1e-4), "round trip"
            assert np.allclose(scipy_inv()[:reach], y[:reach], rtol=0, atol=1e-4), "scipy ISTFT differs"
            assert np.allclose(stfft_inv(), x, rtol=0, atol=1e-9), "ShortTimeFFT round trip"
            assert np.allclose(numpy_istft(Z, win_len, hop, n_fft, w, n), y, rtol=0, atol=1e-4)
            inv_rows.append(timed_row(n_fft, n, frames, {
                "native": ours_inv, "scipy": scipy_inv, "STFFT": stfft_inv,
                "numpy": lambda: numpy_istft(Z, win_len, hop, n_fft, w, n)}))

    header = ["n_fft", "n", "frames", "native s", "scipy s", "STFFT s", "numpy s",
              "scipy/native", "STFFT/native", "numpy/native"]
    print_table("gabor_stft_rfft (win_len = n_fft, hop = n_fft / 4)", header, fwd_rows)
    print_table("gabor_istft_rfft (same framing, length = n)", header, inv_rows)


if __name__ == "__main__":
    main()
