"""gabor_stft_rfft / gabor_istft_rfft at power-of-two n_fft against NumPy's batched transforms.

The radix-2 engine transforms four frames side by side (two without AVX2); this table
follows it from blocks of frames that fit the L2 cache to blocks that fill it. Framing of
bench_gabor_stft.py: win_len = n_fft, hop = n_fft / 4, Gaussian window. Peers:
  forward  strided framing * window, numpy.fft.rfft of all frames in one call, complex64
  inverse  numpy.fft.irfft of all rows in one call, then a vectorised overlap-add divided
           by the window-square sum (numpy_istft of bench_gabor_stft.py)
With --before FILE (the extension module file of another build, say the installed module of
an earlier checkout's .venv), that build is loaded beside this one and timed in the same
rounds, its results checked bit for bit against ours. Every contestant is timed in turns in
one process, best of several rounds (_timing.interleaved_best); every result is checked
against ours first. Ratios are peer time / ours: above 1 means ours is faster.

Run: taskset -c CORE .venv/bin/python -m benchmarks.bench_gabor_radix2 [--n-fft N ...]
     [--sizes N ...] [--before .../site-packages/_movari_native.cpython-*.so]
"""

import argparse
import importlib.machinery
import importlib.util
import itertools
from pathlib import Path

import numpy as np

import _movari_native as native
from benchmarks._timing import interleaved_best, print_table
from benchmarks.bench_gabor_stft import numpy_istft, numpy_stft, window_for

N_FFTS = (1024, 2048, 4096, 8192)
SIZES = (10**4, 10**5, 10**6)


def load_build(path):
    """The extension module in the file `path`, as a module of its own beside _movari_native."""
    name = "before_build._movari_native"
    loader = importlib.machinery.ExtensionFileLoader(name, str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_file_location(name, path, loader=loader))
    loader.exec_module(module)
    return module


def timed_row(n_fft, n, frames, calls, rounds):
    """[n_fft, n, frames, seconds of each call..., numpy / each build...]; calls: ours, [before], numpy."""
    best = interleaved_best(calls, rounds=rounds)
    builds = [name for name in calls if name != "numpy"]
    return [n_fft, n, frames, *(best[name] for name in calls), *(best["numpy"] / best[name] for name in builds)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n-fft", type=int, nargs="+", default=N_FFTS, help="frame lengths")
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="series lengths")
    parser.add_argument("--rounds", type=int, default=7, help="timing rounds")
    parser.add_argument("--before", type=Path, help="extension module file of a build to time beside this one")
    args = parser.parse_args()
    builds = {"native": native} | ({"before": load_build(args.before)} if args.before else {})

    rng = np.random.default_rng(1234)
    fwd_rows, inv_rows = [], []
    for n_fft, n in itertools.product(args.n_fft, args.sizes):
        hop, w = n_fft // 4, window_for(n_fft)
        x = rng.standard_normal(n)
        Z = native.gabor_stft_rfft(x, n_fft, hop, n_fft, w)
        y = native.gabor_istft_rfft(Z, n_fft, hop, n_fft, w, n)
        assert np.allclose(numpy_stft(x, n_fft, hop, n_fft, w), Z, rtol=0, atol=1e-5 * np.abs(Z).max())
        assert np.allclose(numpy_istft(Z, n_fft, hop, n_fft, w, n), y, rtol=0, atol=1e-4)
        for module in builds.values():
            assert np.array_equal(module.gabor_stft_rfft(x, n_fft, hop, n_fft, w).view(np.float32), Z.view(np.float32))
            assert np.array_equal(module.gabor_istft_rfft(Z, n_fft, hop, n_fft, w, n).view(np.uint64), y.view(np.uint64))
        forward = {name: (lambda m=m: m.gabor_stft_rfft(x, n_fft, hop, n_fft, w)) for name, m in builds.items()}
        inverse = {name: (lambda m=m: m.gabor_istft_rfft(Z, n_fft, hop, n_fft, w, n)) for name, m in builds.items()}
        fwd_rows.append(timed_row(n_fft, n, len(Z), forward | {"numpy": lambda: numpy_stft(x, n_fft, hop, n_fft, w)},
                                  args.rounds))
        inv_rows.append(timed_row(n_fft, n, len(Z),
                                  inverse | {"numpy": lambda: numpy_istft(Z, n_fft, hop, n_fft, w, n)}, args.rounds))

    header = ["n_fft", "n", "frames", *(f"{name} s" for name in builds), "numpy s",
              *(f"numpy/{name}" for name in builds)]
    print_table("gabor_stft_rfft, power-of-two n_fft (win_len = n_fft, hop = n_fft / 4)", header, fwd_rows)
    print_table("gabor_istft_rfft, same framing, length = n", header, inv_rows)


if __name__ == "__main__":
    main()
