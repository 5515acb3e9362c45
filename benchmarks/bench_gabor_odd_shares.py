"""How many values of the forward STFT of lengths that are not powers of two need their direct sums.

The fast transform (the mixed-radix engine on the frames themselves for lengths 2^a 3^b 5^c, the
chirp transform for the others) decides a value when its proven error bound leaves the single-precision
rounding of the direct sum in no doubt; the others are formed by the direct sums. The share
depends on the series: values far below the frame's 1-norm times the direct sums' own error
bound (most bins of a tone or of a smooth series, the imaginary part of the Nyquist bin) cannot
be decided by any bound and are always formed: one by one, or, where they are more than half of a
frame's values, with the whole frame by the direct DFT. chirp_frames runs alone
(tests/chirp_probe.cpp, built here with the C++ compiler), for every length, also those the
module gives to the direct DFT. Framing of bench_gabor_stft.py: win_len = n_fft, hop = n_fft / 4,
Gaussian window; the Hann rows are for comparison.

Run: .venv/bin/python -m benchmarks.bench_gabor_odd_shares
"""

import tempfile
from pathlib import Path

import numpy as np

from benchmarks._timing import print_table
from benchmarks.bench_gabor_stft import window_for
from tests.support.chirp_probe import build_probe, run_probe
from tests.support.gabor_models import hann

ROOT = Path(__file__).resolve().parent.parent


def main():
    rng = np.random.default_rng(1234)
    co2 = np.loadtxt(ROOT / "data" / "co2.csv", delimiter=",", skiprows=1)[:, 1]
    n = 10**5
    series = {"white noise": rng.standard_normal(n), "co2": co2,
              "pure tone": np.sin(2 * np.pi * 0.0123456 * np.arange(n))}
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        exe = build_probe(directory)
        for n_fft in (100, 360, 1000, 101, 997):
            path = "chirp" if any(n_fft % p == 0 for p in (101, 997)) else "engine"
            for window_name, window in (("gaussian", window_for(n_fft)), ("hann", hann(n_fft))):
                for name, x in series.items():
                    _, recomputed, values, direct = run_probe(exe, x, n_fft, n_fft // 4, n_fft, window)
                    handed = len(direct) * 2 * (n_fft // 2 + 1)  # whole frames, to the direct DFT
                    rows.append([n_fft, path, window_name, name, len(x), values, recomputed, handed,
                                 f"{(recomputed + handed) / values:.3%}"])
    print_table("Values formed by their direct sums", ["n_fft", "path", "window", "series", "n", "values", "one by one",
                                                        "in whole frames", "share"], rows)


if __name__ == "__main__":
    main()
