"""ma_baseline_decompose against a plain NumPy implementation and statsmodels.

statsmodels' seasonal_decompose is set up as the closest comparable setting: a
centred moving average of the same odd width (its own filter, NaN at the ends)
and additive phase means. The NumPy version computes exactly our method. Also
shown: one numpy.cumsum pass over the same series, the floor for an O(n) trend.
All contestants of a row are timed in turns in one process
(_timing.interleaved_best).

Run: .venv/bin/python -m benchmarks.bench_ma_baseline [--before MODULE_FILE]

--before adds another build of the module (the path of its extension file,
say the one installed from the commit before a change), timed as "before" in
the same turns.
"""

import sys

import numpy as np
from benchmarks._timing import interleaved_best, other_build, print_table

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

    before = other_build(sys.argv[sys.argv.index("--before") + 1]) if "--before" in sys.argv else None
    w, p = 13, 12
    rows = []
    for n in (10**3, 10**4, 10**5, 10**6, 10**7):
        y = np.random.default_rng(0).normal(size=n).cumsum()
        r = native.ma_baseline_decompose(y, w, p)
        ref = numpy_baseline(y, w, p)
        for got, want in zip((r["trend"], r["season"], r["residual"]), ref):
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-6)
        calls = {
            "native": lambda: native.ma_baseline_decompose(y, w, p),
            "numpy": lambda: numpy_baseline(y, w, p),
            "statsmodels": lambda: seasonal_decompose(y, model="additive", period=p, filt=np.ones(w) / w),
            "cumsum": lambda: np.cumsum(y),
        }
        if before:
            earlier = before.ma_baseline_decompose(y, w, p)
            assert all(np.array_equal(earlier[k], r[k]) for k in ("trend", "season", "residual"))
            calls["before"] = lambda: before.ma_baseline_decompose(y, w, p)
        t = interleaved_best(calls, rounds=7 if n < 10**7 else 3)
        row = [n, t["native"]] + ([t["before"]] if before else []) + [t["numpy"], t["statsmodels"], t["cumsum"]]
        row += ([f"{t['before'] / t['native']:.2f}x", f"{t['before'] / t['cumsum']:.2f}x"] if before else [])
        row += [f"{t['numpy'] / t['native']:.2f}x", f"{t['statsmodels'] / t['native']:.2f}x",
                f"{t['native'] / t['cumsum']:.2f}x"]
        rows.append(row)
    header = ["n", "native"] + (["before"] if before else []) + ["numpy", "statsmodels", "cumsum"]
    header += (["before/native", "before/cumsum"] if before else [])
    header += ["numpy/native", "sm/native", "native/cumsum"]
    print_table(f"ma_baseline_decompose, window {w}, period {p} (seconds; ratios > 1 mean native is faster)",
                header, rows)


if __name__ == "__main__":
    main()
