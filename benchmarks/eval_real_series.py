"""decompose on five real monthly series, against statsmodels' seasonal_decompose and STL.

For each series (co2; air passengers in logs; nottem; uk_lung_deaths'
ldeaths; seatbelts' drivers, from ../shared/data beside the repository):

- residual: ``decompose(method="ssa")`` with its default season of every
  harmonic of the period 12, ``seasonal_decompose`` (additive, centred moving
  average; its NaN ends left out) and a default ``STL(period=12)``: the
  residual's standard deviation, and its share of power at the seasonal
  harmonics (the periodogram bins nearest k / 12, k = 1 .. 6, over all bins
  but 0, after the mean is removed);
- gaps: the RMSE of ``missing="fill"`` and of ``missing="interpolate"``
  against the values removed: 10 % of the samples at random (five seeded
  draws, pooled), and one block of two periods in the middle.

Targets: harmonic share at most STL's and residual std at most 1.1 x STL's;
block RMSE at most 0.5 x interpolation's, random-gap RMSE at most
interpolation's. Each ratio column gives the measured ratio and "ok" or
"missed by" the factor over the target. Prints one Markdown table, the one in
the README. BLAS runs on one thread (unless the environment sets otherwise),
as the module does; about half a minute.

Run: .venv/bin/python benchmarks/eval_real_series.py   (after bash tools/venv.sh bench)
"""

import os

for _threads in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_threads, "1")

from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from statsmodels.tsa.seasonal import STL, seasonal_decompose  # noqa: E402

from movari_native import decompose  # noqa: E402

DATA = Path(__file__).resolve().parent.parent.parent / "shared" / "data"
PERIOD = 12
SERIES = [  # name in the table, file, column, logarithm
    ("co2", "co2.csv", "value", False),
    ("log air_passengers", "air_passengers.csv", "value", True),
    ("nottem", "nottem.csv", "value", False),
    ("uk_lung_deaths ldeaths", "uk_lung_deaths.csv", "ldeaths", False),
    ("seatbelts drivers", "seatbelts.csv", "drivers", False),
]
DRAWS = 5


def load(file, column, log):
    """A monthly Series on a PeriodIndex from the file's decimal-year time column."""
    table = pd.read_csv(DATA / file)
    first = table["time"].iloc[0]
    months = pd.period_range(f"{int(first)}-{round(12 * (first - int(first))) + 1:02d}", periods=len(table),
                             freq="M")
    values = table[column].to_numpy(dtype=np.float64)
    return pd.Series(np.log(values) if log else values, index=months, name=column)


def harmonic_share(resid, period=PERIOD):
    r = np.asarray(resid, dtype=np.float64)
    power = np.abs(np.fft.rfft(r - r.mean())) ** 2
    bins = sorted({round(k * len(r) / period) for k in range(1, period // 2 + 1)})
    return float(power[bins].sum() / power[1:].sum())


def verdict(ratio, target):
    return f"{ratio:.2f} ok" if ratio <= target else f"{ratio:.2f} missed by {ratio / target:.2f}x"


def gap_rmse(y, removed):
    gappy = y.copy()
    gappy.iloc[removed] = np.nan
    truth = y.to_numpy()[removed]
    return [float(np.sqrt(np.mean((decompose(gappy, "ssa", missing=how).observed.to_numpy()[removed] - truth) ** 2)))
            for how in ("fill", "interpolate")]


def row(name, y):
    n = len(y)
    ours = decompose(y, "ssa").resid.to_numpy()
    stl = STL(y.to_numpy(), period=PERIOD).fit().resid
    moving = seasonal_decompose(y.to_numpy(), period=PERIOD).resid
    moving = moving[np.isfinite(moving)]
    stds = [float(np.std(r)) for r in (ours, stl, moving)]
    shares = [harmonic_share(r) for r in (ours, stl, moving)]

    random = np.concatenate([np.random.default_rng(seed).choice(n, n // 10, replace=False) for seed in range(DRAWS)])
    squares = np.zeros(2)
    for draw in np.split(random, DRAWS):
        squares += np.square(gap_rmse(y, np.sort(draw)))
    random_fill, random_interp = np.sqrt(squares / DRAWS)
    block_fill, block_interp = gap_rmse(y, np.arange(n // 2 - PERIOD, n // 2 + PERIOD))
    return [
        name, str(n),
        " / ".join(f"{s:.4g}" for s in stds), verdict(stds[0] / stds[1], 1.1),
        " / ".join(f"{s:.2e}" for s in shares), verdict(shares[0] / shares[1], 1.0),
        f"{random_fill:.4g} / {random_interp:.4g}", verdict(random_fill / random_interp, 1.0),
        f"{block_fill:.4g} / {block_interp:.4g}", verdict(block_fill / block_interp, 0.5),
    ]


def main():
    header = ["series", "n", "resid std: ssa / STL / moving avg.", "ssa / STL (<= 1.1)",
              "harmonic share: ssa / STL / moving avg.", "ssa / STL (<= 1)", "random 10 % RMSE: fill / interp.",
              "fill / interp. (<= 1)", "2-period block RMSE: fill / interp.", "fill / interp. (<= 0.5)"]
    rows = [row(name, load(file, column, log)) for name, file, column, log in SERIES]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(" --- " if i == 0 else " ---: " for i in range(len(header))) + "|")
    for cells in rows:
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
