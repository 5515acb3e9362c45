"""Seconds for the many-series reader to read one CSV file of 10^6 rows on one core, beside pandas alone.

Files of --rows rows (default 10^6): ISO date-times and one value column;
numbers as times and three value columns; semicolons, decimal commas and
times with a UTC offset that changes twice a year; and the hourly one again
with a row of missing values. The reader's row is movari_native._reader
reading the file into series (sniffing, parsing, times checked for order,
offsets noted); the pandas row is pandas.read_csv with the same dialect
given and the time column converted by pandas.to_datetime, what a user would
write by hand. The process is pinned to one core (pyarrow and pandas may
start threads: they share that core). Imports are done before timing; each
time is the best of --rounds rounds, the two readers in turns.

Run: .venv/bin/python benchmarks/bench_many_series_reader.py [--rows 1000000] [--rounds 5]
"""

import argparse
import os
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow.compute  # noqa: F401  (imported before timing, as the reader imports it)
from benchmarks._timing import machine_line, print_markdown

from movari_native import _reader


def write_files(folder, rows):
    rng = np.random.default_rng(1234)
    hours = pd.date_range("2000-01-01", periods=rows, freq="h")
    values = rng.normal(size=(rows, 3)).round(6)
    files = {}
    path = folder / "hourly.csv"
    pd.DataFrame({"time": hours.strftime("%Y-%m-%dT%H:%M:%S"), "load": values[:, 0]}).to_csv(path, index=False)
    files["ISO date-times, 1 column"] = (path, dict(sep=","))
    path = folder / "numbers.csv"
    pd.DataFrame({"t": np.arange(rows) * 0.5, "a": values[:, 0], "b": values[:, 1], "c": values[:, 2]}).to_csv(
        path, index=False)
    files["numbers as times, 3 columns"] = (path, dict(sep=","))
    path = folder / "offsets.csv"
    local = hours.tz_localize("UTC").tz_convert("Europe/Berlin")
    stamps = local.strftime("%Y-%m-%dT%H:%M:%S%z").str.replace(r"(\d\d)$", r":\1", regex=True)
    pd.DataFrame({"time": stamps, "load": values[:, 0]}).to_csv(path, index=False, sep=";", decimal=",")
    files["semicolons, decimal commas, offsets"] = (path, dict(sep=";", decimal=","))
    path = folder / "gaps.csv"
    gaps = values[:, 0].copy()
    gaps[::100] = np.nan
    pd.DataFrame({"time": hours.strftime("%Y-%m-%dT%H:%M:%S"), "load": gaps}).to_csv(path, index=False)
    files["ISO date-times, 1 % missing"] = (path, dict(sep=","))
    return files


def by_reader(path):
    series = _reader.Series()
    _reader.read_csv_series(path, series)
    assert not series.problems, series.problems
    return series


def by_pandas(path, dialect):
    frame = pd.read_csv(path, engine="c", **dialect)
    times = frame.iloc[:, 0]
    if not pd.api.types.is_numeric_dtype(times.dtype):
        times = pd.to_datetime(times, format="ISO8601", utc=True)
    return times, frame


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    heading = machine_line()
    with tempfile.TemporaryDirectory() as folder:
        files = write_files(Path(folder), args.rows)
        best = {}
        for name, (path, dialect) in files.items():
            series = by_reader(path)  # warm: the file in the page cache, the readers' imports done
            times, frame = by_pandas(path, dialect)
            for values in series.values.values():
                np.testing.assert_array_equal(values, frame.iloc[:, 1].to_numpy())
                break
            for _ in range(args.rounds):
                for reader, call in (("reader", lambda: by_reader(path)), ("pandas", lambda: by_pandas(path, dialect))):
                    start = time.perf_counter()
                    call()
                    seconds = time.perf_counter() - start
                    best[name, reader] = min(best.get((name, reader), seconds), seconds)
        sizes = {name: path.stat().st_size / 2**20 for name, (path, _) in files.items()}
    print(f"{heading}; {args.rows} rows, one core, best of {args.rounds}.\n")
    print_markdown(["file", "MiB", "reader (s)", "pandas read_csv + to_datetime (s)", "ratio"],
                   [[name, f"{sizes[name]:.0f}", best[name, "reader"], best[name, "pandas"],
                     best[name, "reader"] / best[name, "pandas"]] for name in files])


if __name__ == "__main__":
    main()
