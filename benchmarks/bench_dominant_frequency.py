"""The cost of the dominant-frequency estimate through its three callers.

The first table times the detection (std_decompose with the period detected) against
NumPy's FFT and argmax of the same series, and against the period-given call, the three
interleaved in one process (peer / ours: NumPy time over detection time; cost: detection
time over the given call's). The second times ssa_decompose with primary_period (the
grouping estimates each component's dominant frequency) against fs = 0, interleaved.
Targets: peer / ours at least 0.5 at 10^6; cost at most 10 at 10^5; the grouping row at
most 1.2. Run it with the reference build's interpreter as well for the figures before.

The other tables time a call that needs the estimate next to the same call without it:
- std_decompose with the period detected, against the period given;
- ssa_decompose with primary_period (one estimate per component), against fs = 0
  (no estimate: every frequency is 0.0);
- mssa_decompose with the default fs (one estimate per mode), against fs = 0.
The ratio is (with estimate) / (without). Targets: std at most 30 at 10^5; SSA
(N = 2*10^4, window 100, rank 10, fast) and MSSA (N = 2*10^4, C = 4, window 200,
rank 10, fast) at most 1.5.

Run: .venv/bin/python -m benchmarks.bench_dominant_frequency [--quick] [--detection]
(--detection: the first two tables only)
"""

import sys

import numpy as np

import _movari_native as native
from benchmarks._timing import best_time, interleaved_best, print_table


def series(n, channels=None, seed=1234):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    shape = (n,) if channels is None else (n, channels)
    tt = t if channels is None else t[:, None]
    return 5.0 + 3.0 * np.sin(2 * np.pi * tt / 12.0) + np.cos(2 * np.pi * tt / 50.0) + 0.5 * rng.standard_normal(shape)


def timed(fn, n):
    return best_time(fn, repeat=5 if n <= 10**4 else 2, min_total=0.2 if n <= 10**4 else 0.0)


def bench_detection(sizes):
    rows = []
    for n in sizes:
        y = series(n)
        period = native.std_decompose(y)["meta"]["period"]
        # NumPy's strongest bin of the same series, checked once against ours.
        k = int(np.argmax(np.abs(np.fft.rfft(y)[1 : n // 2 + 1]) ** 2)) + 1
        assert abs(n / k - period) <= 1.0, (n, k, period)
        best = interleaved_best({
            "detected": lambda: native.std_decompose(y),
            "given": lambda: native.std_decompose(y, period),
            "numpy": lambda: np.argmax(np.abs(np.fft.rfft(y)[1 : n // 2 + 1]) ** 2),
        }, rounds=7, budget=20.0)
        rows.append([n, best["detected"], best["given"], best["numpy"], best["numpy"] / best["detected"],
                     best["detected"] / best["given"]])
    print_table("std_decompose, period detected, vs NumPy rfft + argmax and vs the period given (seconds)",
                ["n", "detected", "given", "numpy", "peer/ours", "cost"], rows)


def bench_grouping(cases):
    rows = []
    for n, window, rank in cases:
        y = series(n)
        best = interleaved_best({
            "primary_period": lambda: native.ssa_decompose(y, window, rank, fs=1.0, primary_period=12.0,
                                                           speed_mode="fast"),
            "fs=0": lambda: native.ssa_decompose(y, window, rank, fs=0.0, speed_mode="fast"),
        }, rounds=7, budget=20.0)
        rows.append([n, window, rank, best["primary_period"], best["fs=0"], best["primary_period"] / best["fs=0"]])
    print_table("ssa_decompose, fast: primary_period=12 (fs=1) vs fs=0, interleaved (seconds)",
                ["N", "window", "rank", "primary_period", "fs=0", "ratio"], rows)


def bench_std(sizes):
    rows = []
    for n in sizes:
        y = series(n)
        period = native.std_decompose(y)["meta"]["period"]
        t_detect = timed(lambda: native.std_decompose(y), n)
        t_given = timed(lambda: native.std_decompose(y, period), n)
        rows.append([n, period, t_detect, t_given, t_detect / t_given])
    print_table("std_decompose: period detected vs given (seconds; ratio = detected / given)",
                ["n", "period", "detected", "given", "ratio"], rows)


def bench_ssa(cases):
    rows = []
    for n, window in cases:
        y = series(n)
        t_freq = timed(lambda: native.ssa_decompose(y, window, 10, primary_period=12.0, speed_mode="fast"), n)
        t_none = timed(lambda: native.ssa_decompose(y, window, 10, fs=0.0, speed_mode="fast"), n)
        rows.append([n, window, t_freq, t_none, t_freq / t_none])
    print_table("ssa_decompose, rank 10, fast: primary_period=12 vs fs=0 (seconds; ratio = with / without)",
                ["N", "window", "primary_period", "fs=0", "ratio"], rows)


def bench_mssa(cases):
    rows = []
    for n, channels, window in cases:
        y = series(n, channels)
        t_freq = timed(lambda: native.mssa_decompose(y, window, 10, speed_mode="fast"), n)
        t_none = timed(lambda: native.mssa_decompose(y, window, 10, fs=0.0, speed_mode="fast"), n)
        rows.append([n, channels, window, t_freq, t_none, t_freq / t_none])
    print_table("mssa_decompose, rank 10, fast: fs=1 vs fs=0 (seconds; ratio = with / without)",
                ["N", "C", "window", "fs=1", "fs=0", "ratio"], rows)


def main():
    quick = "--quick" in sys.argv
    # Powers of ten, then lengths whose halves (or themselves) have a large prime factor.
    bench_detection([10**3, 10**4, 10**5] + ([] if quick else [10**6, 2 * 9973, 99991, 2 * 499979, 999983]))
    bench_grouping([(10**4, 20, 10)])
    if "--detection" in sys.argv:
        return
    bench_std([10**3, 10**4, 10**5] + ([] if quick else [10**6]))
    bench_ssa([(10**3, 100), (10**4, 100), (2 * 10**4, 100)] + ([] if quick else [(10**5, 100), (10**6, 20)]))
    bench_mssa([(10**3, 4, 100), (10**4, 4, 200), (2 * 10**4, 4, 200)] + ([] if quick else [(10**5, 4, 200)]))


if __name__ == "__main__":
    main()
