"""std_decompose against vectorised NumPy versions of the same method.

1. Given period 12, both variants, 10^3 .. 10^7 samples.
2. Detected period (the naive DFT scan over the bins 1 .. n/2), 10^3 .. 10^4
   samples, against the same scan in NumPy, chunked over bins so that the
   angle matrix stays near 2^20 entries.

Run: .venv/bin/python -m benchmarks.bench_std_decompose
"""

import math

import numpy as np

import _movari_native as native
from benchmarks._timing import best_time, print_table

PERIOD = 12
DECOMP_SIZES = [1_000, 10_007, 100_000, 1_000_003, 10_000_000]
DETECT_SIZES = [1_000, 2_003, 4_096, 10_000]
CHUNK_ENTRIES = 2**20


def std_numpy(y, P, variant, eps=1e-12):
    """Cycles as rows of a zero-padded (cycles, P) matrix; the last row may be partial."""
    n = len(y)
    m = -(-n // P)
    last = n - (m - 1) * P
    Y = np.zeros(m * P)
    Y[:n] = y
    Y = Y.reshape(m, P)
    lengths = np.full(m, float(P))
    lengths[-1] = last
    mean = Y.sum(axis=1) / lengths
    dev = Y - mean[:, None]
    dev[-1, last:] = 0.0
    d = np.sqrt(np.einsum("ij,ij->i", dev, dev))
    keep = d > eps
    z = np.where(keep[:, None], dev / np.where(keep, d, 1.0)[:, None], 0.0)
    d = np.where(keep, d, 0.0)
    result = {"components": {}}
    if variant == "STDR":
        count = np.full(P, float(m - 1))
        count[:last] += 1.0
        avg = z.sum(axis=0) / count
        result["components"]["average_seasonal_shape"] = avg
        z = np.broadcast_to(avg, (m, P))
    trend = np.repeat(mean, P)[:n]
    season = (z * d[:, None]).ravel()[:n]
    result["trend"] = trend
    result["season"] = season
    result["residual"] = (y - trend) - season
    result["components"]["dispersion"] = np.repeat(d, P)[:n]
    result["components"]["seasonal_shape"] = np.ascontiguousarray(z).ravel()[:n]
    return result


def detected_period_numpy(y, max_period_search=128):
    """Strongest bin of the naive DFT, first of equal maxima, as a clamped period."""
    n = len(y)
    half = n // 2
    j = np.arange(n, dtype=np.float64)
    power = np.empty(half)
    rows = max(1, CHUNK_ENTRIES // n)
    for k0 in range(1, half + 1, rows):
        k = np.arange(k0, min(k0 + rows, half + 1), dtype=np.float64)
        theta = j[None, :] * ((6.283185307179586 * k) / n)[:, None]
        re = np.cos(theta) @ y
        im = -(np.sin(theta) @ y)
        power[k0 - 1:k0 - 1 + len(k)] = re * re + im * im
    k = int(np.argmax(power)) + 1
    return max(2, min(math.floor(n / k + 0.5), max_period_search, n))


def check_same(ours, peer):
    for key in ("trend", "season", "residual"):
        np.testing.assert_allclose(ours[key], peer[key], rtol=1e-9, atol=1e-9)
    for key, value in peer["components"].items():
        np.testing.assert_allclose(ours["components"][key], value, rtol=1e-9, atol=1e-9)


def bench_given_period(rng):
    rows = []
    for n in DECOMP_SIZES:
        y = 300.0 + 0.01 * np.arange(n) + 3.0 * np.sin(2 * np.pi * np.arange(n) / PERIOD) + rng.normal(size=n)
        for variant in ("STD", "STDR"):
            check_same(native.std_decompose(y, PERIOD, variant), std_numpy(y, PERIOD, variant))
            t_native = best_time(lambda: native.std_decompose(y, PERIOD, variant))
            t_numpy = best_time(lambda: std_numpy(y, PERIOD, variant))
            rows.append([n, variant, t_native, t_numpy, t_native / t_numpy])
    print_table(f"std_decompose, period {PERIOD} given (time in s; ratio = native / numpy)",
                ["n", "variant", "native", "numpy", "ratio"], rows)


def bench_detected_period(rng):
    rows = []
    for n in DETECT_SIZES:
        t = np.arange(n)
        y = np.sin(2 * np.pi * t / 37.0) + 0.5 * rng.normal(size=n)
        P = detected_period_numpy(y)
        ours = native.std_decompose(y)
        assert ours["meta"]["period"] == P, (ours["meta"]["period"], P)
        check_same(ours, std_numpy(y, P, "STD"))
        t_native = best_time(lambda: native.std_decompose(y), repeat=3, min_total=0.0)
        t_numpy = best_time(lambda: std_numpy(y, detected_period_numpy(y), "STD"), repeat=3, min_total=0.0)
        rows.append([n, P, t_native, t_numpy, t_native / t_numpy])
    print_table("std_decompose, period detected by the naive DFT scan (time in s; ratio = native / numpy)",
                ["n", "period", "native", "numpy", "ratio"], rows)


def main():
    rng = np.random.default_rng(1234)
    bench_given_period(rng)
    bench_detected_period(rng)


if __name__ == "__main__":
    main()
