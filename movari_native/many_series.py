"""Decompose many series at once across Dask worker processes.

_movari_native holds the interpreter lock for the whole of a call and starts
no threads, so one process runs one decomposition at a time. To use more
cores, or more machines, this command hands blocks of series to the worker
processes of a dask.distributed cluster: a LocalCluster with one
single-threaded worker process per core by default, or any running cluster
whose scheduler address is given (start its workers with one thread each,
since threads of one process would take turns: dask worker ADDRESS
--nworkers auto --nthreads 1; they need movari-native installed). Results are
bit for bit those of a serial loop: every worker runs the same calls on the
same bytes.

The series are the value columns of every CSV file of a directory (a header
row; the first column is the time, numbers or ISO dates and times, kept as
the series' index; one series per further column), plus synthetic ones. A
file or value that cannot be read, and a series the function refuses (too
short for its window, for example), is reported on stderr with its file and
line or its series and skipped; the others are decomposed and written, and
the exit status is 1. No directory, or no CSV file in it, is exit status 2.

The command prints a table of per-series summaries and writes every
decomposition to one compressed NumPy file, with the keys "<series>/<part>"
(for example "co2/trend"), "<series>/components/<name>" and
"<series>/index", and every result's "meta" to a JSON file beside it.

Needs the dask extra: pip install "movari-native[dask]".

    movari-many-series --function ssa --synthetic 1000
    movari-many-series --csv-dir my_series/ --period 7 --scheduler tcp://scheduler-host:8786
"""

from __future__ import annotations

import argparse
import csv
import functools
import json
import math
import sys
import time
import warnings
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

import _movari_native as native

PROG = "movari-many-series"
FUNCTIONS = ["ma_baseline", "std", "ssa"]

Array = NDArray[Any]
Decompose = Callable[[NDArray[np.float64]], Mapping[str, Any]]
Row = dict[str, Any]
Packed = tuple[NDArray[np.float64], list[tuple[int, ...]]]


def decomposer(function: str, period: int) -> Decompose:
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


# ---- the series ----

@dataclass
class Series:
    """The series to decompose, by name: samples, index and where each came from."""

    values: dict[str, NDArray[np.float64]] = field(default_factory=dict)
    index: dict[str, Array] = field(default_factory=dict)
    source: dict[str, str] = field(default_factory=dict)
    problems: list[str] = field(default_factory=list)

    def add(self, name: str, values: NDArray[np.float64], index: Array, source: str) -> None:
        if name in self.values:
            self.problems.append(f"{source}: series {name} has the name of one from {self.source[name]}; skipped")
            return
        self.values[name], self.index[name], self.source[name] = values, index, source


def parse_time(text: str) -> np.datetime64 | None:
    """An ISO 8601 date or date and time (an offset is converted to UTC), or None."""
    text = text.strip()
    if not text[:1].isdigit():  # NumPy would also read "now", "today" and "NaT"
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # a time zone: read below
            return np.datetime64(text)
    except (ValueError, Warning):
        pass
    try:
        moment = datetime.fromisoformat(text)
    except ValueError:
        return None
    if moment.tzinfo is not None:
        moment = moment.astimezone(timezone.utc).replace(tzinfo=None)
    return np.datetime64(moment)


def parse_index(cells: Sequence[str], lines: Sequence[int], path: Path) -> Array | str:
    """The first column as numbers or as ISO dates and times, the kind of its first cell; or a problem."""
    try:
        float(cells[0])
    except ValueError:
        times = []
        for cell, line in zip(cells, lines):
            moment = parse_time(cell)
            if moment is None:
                return f"{path}:{line}: time {cell!r} is neither a number nor an ISO date or time"
            times.append(moment)
        return np.array(times)
    numbers = np.empty(len(cells))
    for i, (cell, line) in enumerate(zip(cells, lines)):
        try:
            numbers[i] = float(cell)
        except ValueError:
            return f"{path}:{line}: time {cell!r} is not a number, as the first time is"
    return numbers


def read_csv_series(path: Path, into: Series) -> None:
    """The value columns of a CSV file with a header row and the time in column 0, added to `into`."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as fh:
            reader = csv.reader(fh)
            rows = [(reader.line_num, row) for row in reader if any(cell.strip() for cell in row)]
    except (OSError, UnicodeDecodeError, csv.Error) as exc:
        into.problems.append(f"{path}: cannot be read: {exc}; skipped")
        return
    if not rows:
        into.problems.append(f"{path}: empty file, no header row; skipped")
        return
    (_, header), data = rows[0], rows[1:]
    if len(header) < 2:
        into.problems.append(f"{path}:{rows[0][0]}: the header names no value column; skipped")
        return
    if not data:
        into.problems.append(f"{path}: header row only, no data; skipped")
        return
    for line, row in data:
        if len(row) != len(header):
            into.problems.append(f"{path}:{line}: {len(row)} fields, the header has {len(header)}; file skipped")
            return
    lines = [line for line, _ in data]
    index = parse_index([row[0] for _, row in data], lines, path)
    if isinstance(index, str):
        into.problems.append(f"{index}; file skipped")
        return
    columns = header[1:]
    for j, column in enumerate(columns, 1):
        name = path.stem if len(columns) == 1 else f"{path.stem}.{column}"
        values = np.empty(len(data))
        for i, (line, row) in enumerate(data):
            try:
                values[i] = float(row[j])
            except ValueError:
                values[i] = np.nan
            if not math.isfinite(values[i]):
                into.problems.append(f"{path}:{line}: value {row[j]!r} of column {column!r} is not a finite "
                                     f"number; series {name} skipped")
                break
        else:
            into.add(name, values, index, str(path))


def synthetic_series(count: int, length: int, period: int, seed: int = 1234) -> dict[str, NDArray[np.float64]]:
    """{name: series}: random-walk trends plus seasons of random amplitude and phase, plus noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    series = {}
    for i in range(count):
        trend = 10.0 + np.cumsum(rng.normal(0.0, 0.1, length))
        season = rng.uniform(0.5, 3.0) * np.sin(2.0 * np.pi * t / period + rng.uniform(0.0, 2.0 * np.pi))
        series[f"synthetic_{i:05d}"] = trend + season + rng.normal(0.0, 0.3, length)
    return series


def csv_files(csv_dir: Path) -> list[Path] | str:
    """The CSV files of a directory, in name order, or why there are none."""
    if not csv_dir.is_dir():
        return f"{csv_dir}: {'not a directory' if csv_dir.exists() else 'no such directory'}"
    files = sorted(p for p in csv_dir.glob("*.csv") if p.is_file())
    return files or f"{csv_dir}: no CSV file (*.csv) in the directory"


def load_series(files: Iterable[Path] = (), synthetic: int = 0, length: int = 480, period: int = 12) -> Series:
    """The series of the CSV files, then `synthetic` generated ones."""
    series = Series()
    for path in files:
        read_csv_series(path, series)
    for name, y in synthetic_series(synthetic, length, period).items():
        series.add(name, y, np.arange(length, dtype=np.float64), "synthetic")
    return series


# ---- the work of one task ----

def variance(a: NDArray[np.float64]) -> float:
    d = a - a.mean()
    return float(d @ d) / a.size if a.size else math.nan


def summarise(name: str, y: NDArray[np.float64], result: Mapping[str, Any]) -> Row:
    """One row of the summary table: figures that vary with the data for each function.

    The moving-average figures leave out the trend_window // 2 samples at each
    end, where the zero-padded trend is pulled toward 0. The seasonal-trend
    decomposition reproduces every cycle ("STD": residual 0), so it reports
    the range of the cycles' dispersion instead of residual figures.
    """
    meta = result["meta"]
    inner = slice(None)
    if meta["method"] == "MA_BASELINE_NATIVE":
        h = meta["params"]["trend_window"] // 2
        inner = slice(h, max(h, y.size - h))
    trend, season, residual, observed = (a[inner] for a in (result["trend"], result["season"],
                                                            result["residual"], y))
    row: Row = {
        "series": name,
        "n": int(y.size),
        "method": meta["method"],
        "level": float(trend.mean()) if trend.size else math.nan,
        "season_amplitude": float(np.ptp(season)) / 2 if season.size else math.nan,
    }
    if "dispersion" in result.get("components", {}):
        dispersion = result["components"]["dispersion"]
        row["dispersion_min"] = float(dispersion.min())
        row["dispersion_max"] = float(dispersion.max())
    else:
        total = variance(observed)
        row["residual_rms"] = math.sqrt(float(residual @ residual) / residual.size) if residual.size else math.nan
        row["explained"] = 1.0 - variance(residual) / total if total > 0 else math.nan
    return row


def result_arrays(result: Mapping[str, Any]) -> list[tuple[str, NDArray[np.float64]]]:
    """(key, array) of every array of a result: "<part>" and "components/<name>"."""
    found = [(part, value) for part, value in result.items() if isinstance(value, np.ndarray)]
    found += [(f"components/{name}", value) for name, value in result.get("components", {}).items()
              if isinstance(value, np.ndarray)]
    return found


def pack(arrays: Sequence[NDArray[np.float64]]) -> Packed:
    """(one flat buffer, the shapes): many arrays as one, so that they travel as one."""
    flat = np.concatenate([a.ravel() for a in arrays]) if arrays else np.empty(0)
    return flat, [a.shape for a in arrays]


def unpack(flat: NDArray[np.float64], shapes: Sequence[tuple[int, ...]]) -> list[NDArray[np.float64]]:
    """The arrays that pack() joined, as views of its buffer."""
    ends = np.cumsum([0] + [math.prod(shape) for shape in shapes])
    return [flat[a:b].reshape(shape) for a, b, shape in zip(ends[:-1], ends[1:], shapes)]


@dataclass
class BlockResult:
    """What a task sends back: summary rows, refusals, metas and the packed arrays under their keys."""

    rows: list[Row] = field(default_factory=list)
    failures: list[tuple[str, str]] = field(default_factory=list)
    metas: dict[str, Any] = field(default_factory=dict)
    keys: list[str] = field(default_factory=list)
    packed: Packed = field(default_factory=lambda: pack([]))


def decompose_block(block: tuple[list[str], Packed], decompose: Decompose, keep_arrays: bool = True) -> BlockResult:
    """Decompose a block (names, packed series); a series the function refuses is a failure, not an error."""
    names, packed = block
    out, arrays = BlockResult(), []
    for name, y in zip(names, unpack(*packed)):
        try:
            result = decompose(y)
        except ValueError as exc:
            out.failures.append((name, str(exc)))
            continue
        out.rows.append(summarise(name, y, result))
        if keep_arrays:
            out.metas[name] = result["meta"]
            for key, value in result_arrays(result):
                out.keys.append(f"{name}/{key}")
                arrays.append(value)
    out.packed = pack(arrays)
    return out


# ---- distribution ----

@dataclass
class Decomposed:
    """The gathered results, in the order of the series."""

    rows: list[Row]
    arrays: dict[str, NDArray[np.float64]]
    metas: dict[str, Any]
    failures: list[tuple[str, str]]


def distributed() -> Any:
    """dask.distributed, imported when needed; its client and cluster calls carry no annotations."""
    import dask.distributed

    return dask.distributed


def decompose_all(client: Any, series: Mapping[str, NDArray[np.float64]], decompose: Decompose,
                  block_size: int | None = None, keep_arrays: bool = True, progress: bool = True) -> Decomposed:
    """Decompose every series on the workers of a dask.distributed Client.

    Blocks of `block_size` series make one task each, so that the
    scheduler's overhead per task is shared by many short calls; by default
    about four blocks per worker, at most 500 series each. The arrays are
    {"<name>/<part>": array} and {"<name>/components/<name>": array} of every
    decomposition, the metas {name: meta} (both empty without keep_arrays).
    """
    items = list(series.items())
    if block_size is None:
        workers = max(1, len(client.nthreads()))
        block_size = max(1, min(500, -(-len(items) // (4 * workers))))
    blocks = [([name for name, _ in items[i:i + block_size]], pack([y for _, y in items[i:i + block_size]]))
              for i in range(0, len(items), block_size)]
    data = client.scatter(blocks)
    futures = client.map(decompose_block, data, decompose=decompose, keep_arrays=keep_arrays)
    if progress:
        # Only the tasks: the scattered blocks, already in memory, would start the bar half full.
        distributed().progress(futures, complete=False)
        print()
    done = Decomposed([], {}, {}, [])
    for block in client.gather(futures):
        done.rows += block.rows
        done.failures += block.failures
        done.metas.update(block.metas)
        done.arrays.update(zip(block.keys, unpack(*block.packed)))
    client.cancel(futures + data)
    return done


def local_cluster(workers: int | None) -> Any:
    """A LocalCluster of single-threaded worker processes on the loopback interface."""
    return distributed().LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None)


# ---- output ----

def format_table(rows: Sequence[Row], limit: int) -> str:
    """The first `limit` summary rows as aligned text, with a line for the rest."""
    header = list(rows[0]) if rows else []
    cells = [[f"{v:.4g}" if isinstance(v, float) else str(v) for v in row.values()] for row in rows[:limit]]
    widths = [max([len(h)] + [len(r[i]) for r in cells]) for i, h in enumerate(header)]
    lines = ["  ".join(h.rjust(w) for h, w in zip(header, widths))]
    lines += ["  ".join(c.rjust(w) for c, w in zip(r, widths)) for r in cells]
    if len(rows) > limit:
        lines.append(f"... and {len(rows) - limit} more series")
    return "\n".join(lines)


def plain(value: Any) -> Any:
    """A meta value as JSON can hold it: arrays and NumPy scalars as lists and numbers."""
    if isinstance(value, Mapping):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple, np.ndarray)):
        return [plain(v) for v in value]
    if isinstance(value, np.generic):
        return value.item()
    return value


def write_outputs(out: Path, series: Series, done: Decomposed, function: str, period: int) -> Path:
    """The compressed NumPy file of every array and index, and its JSON sidecar; returns the sidecar's path."""
    out.parent.mkdir(parents=True, exist_ok=True)
    indexes = {f"{name}/index": series.index[name] for name in done.metas}
    contents: dict[str, Any] = {**done.arrays, **indexes}
    np.savez_compressed(out, **contents)
    sidecar = out.with_suffix(".json")
    described = {name: {"source": series.source[name], "n": int(series.values[name].size), "meta": plain(meta)}
                 for name, meta in done.metas.items()}
    with open(sidecar, "w") as fh:
        json.dump({"function": function, "period": period, "series": described}, fh, indent=1)
        fh.write("\n")
    return sidecar


def build_parser() -> argparse.ArgumentParser:
    """The command's arguments (the documentation's page of the command reads them too)."""
    parser = argparse.ArgumentParser(prog=PROG, description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--function", choices=FUNCTIONS, default="ma_baseline", help="decomposition to run")
    parser.add_argument("--period", type=int, default=12, help="season period in samples (default 12)")
    parser.add_argument("--csv-dir", type=Path, help="decompose the CSV files of this directory")
    parser.add_argument("--synthetic", type=int, help="synthetic series to add (default 200 without --csv-dir, "
                                                      "else 0)")
    parser.add_argument("--length", type=int, default=480, help="samples per synthetic series")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster (default: all cores)")
    parser.add_argument("--block-size", type=int, help="series per task (default: about four tasks per worker)")
    parser.add_argument("--out", type=Path, default=Path("many_series.npz"),
                        help="compressed NumPy file to write; the metas go to the same name with .json")
    parser.add_argument("--summaries-only", action="store_true", help="gather the summaries alone, write no file")
    parser.add_argument("--summary-csv", type=Path, help="also write the summary table as CSV")
    parser.add_argument("--show", type=int, default=10, help="summary rows to print")
    return parser


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    return build_parser().parse_args(argv)


def report(problem: str) -> None:
    print(f"{PROG}: {problem}", file=sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command; the exit status: 0, 1 when a series was skipped, 2 without CSV files to read."""
    args = parse_args(argv)
    files: list[Path] = []
    if args.csv_dir is not None:
        found = csv_files(args.csv_dir)
        if isinstance(found, str):
            report(found)
            return 2
        files = found
    synthetic = args.synthetic if args.synthetic is not None else (0 if files else 200)
    series = load_series(files, synthetic, args.length, args.period)
    for problem in series.problems:
        report(problem)
    if not series.values:
        report("no series to decompose")
        return 1

    decompose = decomposer(args.function, args.period)
    cluster = None if args.scheduler else local_cluster(args.workers)
    with distributed().Client(args.scheduler or cluster) as client:
        workers = len(client.nthreads())
        print(f"{len(series.values)} series, {args.function}_decompose, {workers} workers at "
              f"{client.scheduler.address}")
        start = time.perf_counter()
        done = decompose_all(client, series.values, decompose, args.block_size, not args.summaries_only)
        elapsed = time.perf_counter() - start
    if cluster is not None:
        cluster.close()
    for name, reason in done.failures:
        report(f"{series.source[name]}: series {name}: {reason.rstrip('.')}; skipped")
    print(format_table(done.rows, args.show))
    print(f"{len(done.rows)} series in {elapsed:.2f} s ({len(done.rows) / elapsed:.0f} series/s)")
    if not args.summaries_only:
        sidecar = write_outputs(args.out, series, done, args.function, args.period)
        print(f"decompositions: {args.out} ({len(done.arrays)} arrays), metas: {sidecar}")
    if args.summary_csv:
        with open(args.summary_csv, "w", newline="") as fh:
            writer = csv.DictWriter(fh, fieldnames=list(done.rows[0]) if done.rows else ["series"])
            writer.writeheader()
            writer.writerows(done.rows)
        print(f"summaries: {args.summary_csv}")
    return 1 if series.problems or done.failures else 0


if __name__ == "__main__":
    sys.exit(main())
