"""Decompose many series at once across Dask worker processes.

_movari_native holds the interpreter lock for the whole of a call and starts
no threads, so one process runs one decomposition at a time. To use more
cores, or more machines, this script hands blocks of series to the worker
processes of a dask.distributed cluster: a LocalCluster with one
single-threaded worker process per core by default, or any running cluster
whose scheduler address is given (start its workers with one thread each,
since threads of one process would take turns: dask worker ADDRESS
--nworkers auto --nthreads 1). Results are bit for bit those of a serial
loop: every worker runs the same calls on the same bytes.

The series are the bundled ones (data/) plus synthetic ones, or the value
columns of every CSV file of a directory (first column time, one series per
further column). The script prints a table of per-series summaries and writes
every decomposition to one compressed NumPy file, with the keys
"<series>/<part>" (for example "co2/trend").

Needs the dask extra: pip install "movari-native[dask]".

    python examples/many_series.py --function ssa --synthetic 1000
    python examples/many_series.py --csv-dir my_series/ --period 7 --scheduler tcp://scheduler-host:8786
"""

import argparse
import csv
import functools
import math
import time
from pathlib import Path

import numpy as np

import _movari_native as native

DATA_DIR = Path(__file__).resolve().parent.parent / "data"


def decomposer(function, period):
    """The call that decomposes one series y: decomposer(...)(y) is the result dict."""
    if function == "ma_baseline":
        return functools.partial(native.ma_baseline_decompose, trend_window=period, season_period=period)
    if function == "std":
        return functools.partial(native.std_decompose, period=period)
    if function == "ssa":
        # Grouped by frequency around the period, fast solver: the usual setting for seasonal data.
        return functools.partial(native.ssa_decompose, window=3 * period, rank=8, primary_period=period,
                                 speed_mode="fast")
    raise ValueError(f"unknown function {function!r}")


FUNCTIONS = ["ma_baseline", "std", "ssa"]


# ---- the series ----

def read_csv_series(path):
    """{name: series} of the value columns of a CSV file with a header row and time in column 0."""
    with open(path, newline="") as fh:
        header = next(csv.reader(fh))[1:]
    values = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)[:, 1:]
    if len(header) == 1:
        return {path.stem: np.ascontiguousarray(values[:, 0])}
    return {f"{path.stem}.{name}": np.ascontiguousarray(values[:, j]) for j, name in enumerate(header)}


def synthetic_series(count, length, period, seed=1234):
    """{name: series}: random-walk trends plus seasons of random amplitude and phase, plus noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    series = {}
    for i in range(count):
        trend = 10.0 + np.cumsum(rng.normal(0.0, 0.1, length))
        season = rng.uniform(0.5, 3.0) * np.sin(2.0 * np.pi * t / period + rng.uniform(0.0, 2.0 * np.pi))
        series[f"synthetic_{i:05d}"] = trend + season + rng.normal(0.0, 0.3, length)
    return series


def load_series(csv_dir=None, synthetic=0, length=480, period=12):
    """The series of a CSV directory, or the bundled ones plus `synthetic` generated ones."""
    series = {}
    for path in sorted(Path(csv_dir or DATA_DIR).glob("*.csv")):
        series.update(read_csv_series(path))
    if csv_dir is None:
        series.update(synthetic_series(synthetic, length, period))
    return series


# ---- the work of one task ----

def variance(a):
    d = a - a.mean()
    return float(d @ d) / a.size


def summarise(name, y, result):
    """One row of the summary table."""
    trend, season, residual = result["trend"], result["season"], result["residual"]
    total = variance(y)
    return {
        "series": name,
        "n": int(y.size),
        "method": result["meta"]["method"],
        "level": float(trend.mean()),
        "season_amplitude": float(season.max() - season.min()) / 2,
        "residual_rms": math.sqrt(float(residual @ residual) / y.size),
        "explained": 1.0 - variance(residual) / total if total > 0 else float("nan"),
    }


def pack(arrays):
    """(one flat buffer, the shapes): many arrays as one, so that they travel as one."""
    flat = np.concatenate([a.ravel() for a in arrays]) if arrays else np.empty(0)
    return flat, [a.shape for a in arrays]


def unpack(flat, shapes):
    """The arrays that pack() joined, as views of its buffer."""
    ends = np.cumsum([0] + [math.prod(shape) for shape in shapes])
    return [flat[a:b].reshape(shape) for a, b, shape in zip(ends[:-1], ends[1:], shapes)]


def decompose_block(block, decompose, keep_arrays=True):
    """Decompose a block (names, packed series): (summary rows, {part: packed arrays})."""
    names, packed = block
    rows, parts = [], {}
    for name, y in zip(names, unpack(*packed)):
        result = decompose(y)
        rows.append(summarise(name, y, result))
        if keep_arrays:
            for part, value in result.items():
                if isinstance(value, np.ndarray):
                    parts.setdefault(part, []).append(value)
    return rows, {part: pack(values) for part, values in parts.items()}


# ---- distribution ----

def decompose_all(client, series, decompose, block_size=None, keep_arrays=True, progress=True):
    """Decompose every series on the client's workers.

    Returns (rows, arrays): the summary rows in the order of `series`, and
    {"<name>/<part>": array} of every decomposition (empty without
    keep_arrays). Blocks of `block_size` series make one task each, so that
    the scheduler's overhead per task is shared by many short calls; by
    default about four blocks per worker, at most 500 series each.
    """
    from dask.distributed import progress as progress_bar

    if __name__ != "__main__":
        # Imported rather than run as a script: the workers import this file
        # by name to find decompose_block, so they need a copy of it.
        client.upload_file(__file__, load=False)
    items = list(series.items())
    if block_size is None:
        workers = max(1, len(client.nthreads()))
        block_size = max(1, min(500, -(-len(items) // (4 * workers))))
    blocks = [([name for name, _ in items[i:i + block_size]], pack([y for _, y in items[i:i + block_size]]))
              for i in range(0, len(items), block_size)]
    data = client.scatter(blocks)
    futures = client.map(decompose_block, data, decompose=decompose, keep_arrays=keep_arrays)
    if progress:
        progress_bar(futures)
        print()
    rows, arrays = [], {}
    for block_rows, parts in client.gather(futures):
        rows += block_rows
        parts = {part: unpack(*packed) for part, packed in parts.items()}
        for i, row in enumerate(block_rows):
            arrays.update({f"{row['series']}/{part}": values[i] for part, values in parts.items()})
    client.cancel(futures + data)
    return rows, arrays


def local_cluster(workers):
    """A LocalCluster of single-threaded worker processes on the loopback interface."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None)


def format_table(rows, limit):
    """The first `limit` summary rows as aligned text, with a line for the rest."""
    header = list(rows[0]) if rows else []
    cells = [[f"{v:.4g}" if isinstance(v, float) else str(v) for v in row.values()] for row in rows[:limit]]
    widths = [max([len(h)] + [len(r[i]) for r in cells]) for i, h in enumerate(header)]
    lines = ["  ".join(h.rjust(w) for h, w in zip(header, widths))]
    lines += ["  ".join(c.rjust(w) for c, w in zip(r, widths)) for r in cells]
    if len(rows) > limit:
        lines.append(f"... and {len(rows) - limit} more series")
    return "\n".join(lines)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--function", choices=FUNCTIONS, default="ma_baseline", help="decomposition to run")
    parser.add_argument("--period", type=int, default=12, help="season period in samples (default 12)")
    parser.add_argument("--csv-dir", type=Path, help="decompose the CSV files of this directory instead")
    parser.add_argument("--synthetic", type=int, default=200, help="synthetic series beside the bundled ones")
    parser.add_argument("--length", type=int, default=480, help="samples per synthetic series")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster (default: all cores)")
    parser.add_argument("--block-size", type=int, help="series per task (default: about four tasks per worker)")
    parser.add_argument("--out", type=Path, default=Path("many_series.npz"), help="compressed NumPy file to write")
    parser.add_argument("--summaries-only", action="store_true", help="gather the summaries alone, write no file")
    parser.add_argument("--summary-csv", type=Path, help="also write the summary table as CSV")
    parser.add_argument("--show", type=int, default=10, help="summary rows to print")
    return parser.parse_args(argv)


def main(argv=None):
    from dask.distributed import Client

    args = parse_args(argv)
    series = load_series(args.csv_dir, args.synthetic, args.length, args.period)
    decompose = decomposer(args.function, args.period)
    cluster = None if args.scheduler else local_cluster(args.workers)
    with Client(args.scheduler or cluster) as client:
        workers = len(client.nthreads())
        print(f"{len(series)} series, {args.function}_decompose, {workers} workers at {client.scheduler.address}")
        start = time.perf_counter()
        rows, arrays = decompose_all(client, series, decompose, args.block_size, not args.summaries_only)
        elapsed = time.perf_counter() - start
    if cluster is not None:
        cluster.close()
    print(format_table(rows, args.show))
    print(f"{len(rows)} series in {elapsed:.2f} s ({len(rows) / elapsed:.0f} series/s)")
    if not args.summaries_only:
        args.out.parent.mkdir(parents=True, exist_ok=True)
        np.savez_compressed(args.out, **arrays)
        print(f"decompositions: {args.out} ({len(arrays)} arrays)")
    if args.summary_csv:
        with open(args.summary_csv, "w", newline="") as fh:
            writer = csv.DictWriter(fh, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)
        print(f"summaries: {args.summary_csv}")
    return rows


if __name__ == "__main__":
    main()
