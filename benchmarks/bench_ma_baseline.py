"""ma_baseline_decompose against a plain NumPy implementation and statsmodels.

statsmodels' seasonal_decompose is set up as the closest comparable setting: a
centred moving average of the same odd width (its own filter, NaN at the ends)
and additive phase means. The NumPy version computes exactly our method. Also
shown: one numpy.cumsum pass over the same series, the floor for an O(n) trend.

Run: .venv/bin/python benchmarks/bench_ma_baseline.py
"""

import numpy as np
from _timing import best_time, print_table

import _movari_native as native


def numpy_baseline(y, w, p):
    n = len(y)
    h = (w - 1) // 2
    c = np.concatenate(([0.0], np.cumsum(y)))
    i = np.arange(n)
    trend = (c[np.minimum(i + h + 1, n)] - c[np.maximum(i - h, 0)]) / w
    d = y - trend
    phase = i % p
    means = np.bincount(phase, weights=d, minlength=p) / np.bincount(phase, minlength=p)
    season = means[phase]
    season -= season.mean()
    return trend, season, (y - trend) - season


def main():
    from statsmodels.tsa.seasonal import seasonal_decompose

    w, p = 13, 12
    rows = []
    for n in (10**3, 10**4, 10**5, 10**6, 10**7):
        y = np.random.default_rng(0).normal(size=n).cumsum()
        r = native.ma_baseline_decompose(y, w, p)
        ref = numpy_baseline(y, w, p)
        for got, want in zip((r["trend"], r["season"], r["residual"]), ref):
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-6)
        t_native = best_time(lambda: native.ma_baseline_decompose(y, w, p))
        t_numpy = best_time(lambda: numpy_baseline(y, w, p))
        t_sm = best_time(lambda: seasonal_decompose(y, model="additive", period=p, filt=np.ones(w) / w),
                         repeat=3 if n < 10**7 else 1)
        t_cumsum = best_time(lambda: np.cumsum(y))
        rows.append([n, t_native, t_numpy, t_sm, t_cumsum, t_numpy / t_native, t_sm / t_native,
                     t_native / t_cumsum])
    print_table(
        f"ma_baseline_decompose, window {w}, period {p} (seconds; ratios > 1 mean native is faster)",
        ["n", "native", "numpy", "statsmodels", "cumsum", "numpy/native", "sm/native", "native/cumsum"],
        rows,
    )


if __name__ == "__main__":
    main()
