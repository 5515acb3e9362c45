"""The forward STFT (gabor_stft_rfft) against NumPy framing and a batched rfft, interleaved.

Framing: non-centred frames of win_len = n_fft samples, hop = n_fft / 4, periodic Hann window,
white noise. Peer: strided framing * window, numpy.fft.rfft of all frames in one call, stored
as complex64. Power-of-two lengths run the radix-2 engine; the others store the
single-precision rounding of each value's direct DFT sum, decided by a fast transform with a
proven error bound wherever the bound allows. Ours and the peer are timed in turns in one
process (best of the rounds); the ratio is peer time / ours, above 1 when ours is faster.

To time another build, run the script with that build's interpreter (its module installed).

Run: .venv/bin/python -m benchmarks.bench_gabor_forward [--n-fft N ...] [--sizes N ...]
"""

import argparse

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import _movari_native as native
from benchmarks._timing import interleaved_best, print_table

N_FFTS = (100, 360, 1000, 1024, 4096)
SIZES = (10**4, 10**5, 10**6)


def hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def numpy_stft(x, win_len, hop, n_fft, w):
    return np.fft.rfft(sliding_window_view(x, win_len)[::hop] * w, n=n_fft).astype(np.complex64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n-fft", type=int, nargs="+", default=N_FFTS, help="frame lengths")
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="series lengths")
    parser.add_argument("--rounds", type=int, default=7, help="rounds of the interleaved timing")
    args = parser.parse_args()

    rng = np.random.default_rng(1234)
    rows = []
    for n_fft in args.n_fft:
        for n in args.sizes:
            win_len, hop = n_fft, n_fft // 4
            w = hann(win_len)
            x = rng.standard_normal(n)
            Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, w)
            peer = numpy_stft(x, win_len, hop, n_fft, w)
            assert np.allclose(peer, Z, rtol=0, atol=1e-4 * np.abs(Z).max()), "NumPy differs"
            best = interleaved_best({"ours": lambda: native.gabor_stft_rfft(x, win_len, hop, n_fft, w),
                                     "numpy": lambda: numpy_stft(x, win_len, hop, n_fft, w)},
                                    rounds=args.rounds, budget=20.0)
            rows.append([n_fft, n, len(Z), best["ours"], best["numpy"], best["numpy"] / best["ours"]])
    print_table("gabor_stft_rfft (win_len = n_fft, hop = n_fft / 4, Hann) against NumPy framing + rfft",
                ["n_fft", "n", "frames", "native s", "numpy s", "numpy/native"], rows)


if __name__ == "__main__":
    main()
