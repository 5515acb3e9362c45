"""Decompose many series at once across Dask worker processes, into an output directory that survives faults.

_movari_native holds the interpreter lock for the whole of a call and starts
no threads, so one process runs one decomposition at a time. To use more
cores, or more machines, this command hands blocks of series to the worker
processes of a dask.distributed cluster: a LocalCluster with one
single-threaded worker process per core by default (--workers N), or any
running cluster whose scheduler address is given (--scheduler
tcp://HOST:PORT; start its workers with one thread each, since threads of one
process would take turns: dask worker ADDRESS --nworkers auto --nthreads 1;
they need movari-native installed, and --csv-dir at the same path, since
the workers read the files). Results are bit for bit those of a serial
loop: every worker runs the same calls on the same bytes.

The series are the value columns of every CSV file of --csv-dir (".csv" in
any letter case; see movari_native._reader for the dialects read), plus
--synthetic generated ones. Each file is read by a worker, which keeps its
series for the blocks that take them; the client takes what the files hold
in file order, so that a name another file gave first is reported for the
second. Missing values follow --missing: "raise" reports the series and
skips it, "interpolate" and "fill" fill the gaps as movari_native.decompose
does and mark them in the output.

Every block of series is written to --out DIR as soon as its task is done,
as one Parquet file renamed into place when complete (see
movari_native._store for the layout), so that a lost worker, a full disk or
a Ctrl-C loses nothing already written. --resume skips every series already
written from the same input values with the same arguments, and recomputes
the rest; without it a non-empty output directory is refused.
movari_native.read_results(DIR) reads the results back.

Exit status: 0 when every series is written; 1 when a file, a series or a
write was reported on stderr (the rest is written); 2 for a usage error or
no input (no directory, no CSV file, no series, an output directory that is
not empty without --resume); 130 when interrupted (what was written stays;
--resume finishes the run).

Needs the dask extra: pip install "movari-native[dask]".

    movari-many-series --function ssa --synthetic 1000 --out results/
    movari-many-series --csv-dir my_series/ --period 7 --out results/ --scheduler tcp://scheduler-host:8786
"""

from __future__ import annotations

import argparse
import csv
import functools
import math
import sys
import time
import uuid
from collections import Counter
from collections.abc import Callable, Iterable, Mapping, Sequence
from contextlib import ExitStack
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

import _movari_native as native
from movari_native import _store
from movari_native._progress import Progress
from movari_native._reader import Series, csv_files, read_csv_series, read_files
from movari_native._store import OutputError, StoredSeries, series_key

PROG = "movari-many-series"
FUNCTIONS = ["ma_baseline", "std", "ssa"]
METHODS = {"ma_baseline": "ma", "std": "std", "ssa": "ssa"}  # as movari_native.decompose names them
# The keywords of this command's call that decompose takes as they are (it
# gives the period to the module itself).
DECOMPOSE_OPTIONS = {"ma_baseline": ("trend_window",), "std": (), "ssa": ("window", "rank", "speed_mode")}
MISSING = ["raise", "interpolate", "fill"]
# About four blocks per worker, at most this many series or samples each: a
# task carries its block (the scheduler can give it to another worker when
# one dies), and graphs above Dask's warning size slow its scheduler.
BLOCK_SERIES = 500
BLOCK_SAMPLES = 1 << 20
MANIFEST_SECONDS = 5.0
WORKERS_SECONDS = 2.0  # how often the blocks in flight are sized to the workers there are
INTERRUPTED = 130

Array = NDArray[Any]
Decompose = Callable[[NDArray[np.float64]], Mapping[str, Any]]
Row = dict[str, Any]
Packed = tuple[Array, list[tuple[int, ...]]]


def decomposer(function: str, period: int, window: int | None = None, rank: int | None = None) -> Any:
    """The call that decomposes one series y: decomposer(...)(y) is the result dict.

    `window` is the moving average's trend window (default the period) or
    the SSA window (default 3 periods); `rank` the SSA rank (default 8).
    Returns a functools.partial of the module's function.
    """
    if function == "ma_baseline":
        return functools.partial(native.ma_baseline_decompose, trend_window=window or period, season_period=period)
    if function == "std":
        return functools.partial(native.std_decompose, period=period)
    if function == "ssa":
        # Grouped by frequency around the period, fast solver: the usual setting for seasonal data.
        return functools.partial(native.ssa_decompose, window=window or 3 * period, rank=rank or 8,
                                 primary_period=period, speed_mode="fast")
    raise ValueError(f"unknown function {function!r}")


@dataclass(frozen=True)
class Job:
    """What every task does to its series: the function and its arguments, the handling of missing values."""

    function: str
    period: int
    window: int | None = None
    rank: int | None = None
    missing: str = "raise"
    timeout: float | None = None
    topic: str = ""  # the event topic of this run's abandoned series

    @functools.cached_property
    def call(self) -> Any:
        return decomposer(self.function, self.period, self.window, self.rank)

    def arguments(self) -> dict[str, Any]:
        """The arguments that make a result: equal arguments and input give equal bits."""
        return {"function": self.function, "method": METHODS[self.function], "call": self.call.func.__name__,
                "options": dict(self.call.keywords), "period": self.period, "missing": self.missing}


# ---- the series ----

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


def load_series(files: Iterable[Path] = (), synthetic: int = 0, length: int = 480, period: int = 12,
                progress: Progress | None = None) -> Series:
    """The series of the CSV files, then `synthetic` generated ones, read in this process."""
    series = Series()
    read_files(files, series, progress.advance if progress is not None else None)
    add_synthetic(series, synthetic, length, period)
    return series


def add_synthetic(series: Series, count: int, length: int, period: int) -> None:
    for name, y in synthetic_series(count, length, period).items():
        series.add(name, y, np.arange(length, dtype=np.float64), "synthetic")


def missing_problem(series: Series, name: str) -> str | None:
    """The report of a series with missing or infinite values, for --missing raise; None when it has none."""
    bad = np.flatnonzero(~np.isfinite(series.values[name]))
    if bad.size == 0:
        return None
    lines = series.lines.get(name)
    where = f"{series.source[name]}:{lines[bad[0]]}" if lines is not None else series.source[name]
    return (f"{where}: series {name}: {bad.size} missing or infinite values, the first on this line; skipped "
            "(--missing interpolate or --missing fill fills them)")


@dataclass
class Listing:
    """What the client needs of the series of one input, without their samples: one item per series in each list."""

    names: list[str]
    samples: list[int]
    kinds: list[str]  # the index's dtype
    entries: list[dict[str, Any]]  # source, index name, notes, input checksum
    missing: list[str | None]  # the report of missing values, for --missing raise
    problems: list[str]


def listing(series: Series) -> Listing:
    """The Listing of the series of one input (on the worker that holds them, for a file)."""
    names = list(series.values)
    return Listing(names, [series.values[n].size for n in names], [series.index[n].dtype.str for n in names],
                   [{"source": series.source[n], "index_name": series.notes[n].get("index_name", ""),
                     "notes": {k: v for k, v in series.notes[n].items() if k != "index_name"},
                     "input_checksum": _store.checksum([series.values[n], series.index[n]])} for n in names],
                   [missing_problem(series, n) for n in names], list(series.problems))


Read = tuple[Series, Listing]  # what read_file gives


def read_file(path: str) -> Read:
    """The series of one CSV file and their Listing, read where the task runs (a worker, which holds the
    series until their blocks are done; the lines of their rows are in the Listing's reports alone)."""
    series = Series()
    read_csv_series(Path(path), series)
    listed = listing(series)
    series.lines.clear()
    return series, listed


@dataclass
class Catalog:
    """The series of a run by name, in input order, and where their samples are.

    An input is a Series in this process (the synthetic ones) or the future
    of a file a worker read (read_file), which its blocks' tasks take; a name
    an earlier input already gave is a problem of the later one.
    """

    inputs: list[Any] = field(default_factory=list)
    where: dict[str, tuple[int, int]] = field(default_factory=dict)  # name -> (input, position in its listing)
    listings: list[Listing] = field(default_factory=list)
    problems: list[str] = field(default_factory=list)

    @classmethod
    def of(cls, series: Series) -> Catalog:
        catalog = cls()
        catalog.add(series, listing(series))
        return catalog

    def add(self, data: Any, listed: Listing) -> None:
        self.problems += listed.problems
        for k, name in enumerate(listed.names):
            if name in self.where:
                self.problems.append(f"{listed.entries[k]['source']}: series {name} has the name of one from "
                                     f"{self.entry(name)['source']}; skipped: rename the file or the column")
            else:
                self.where[name] = (len(self.inputs), k)
        self.inputs.append(data)
        self.listings.append(listed)

    def names(self) -> list[str]:
        return list(self.where)

    def entry(self, name: str) -> dict[str, Any]:
        i, k = self.where[name]
        return self.listings[i].entries[k]

    def missing(self, name: str) -> str | None:
        i, k = self.where[name]
        return self.listings[i].missing[k]


# ---- the work of one task ----

def mean(a: NDArray[np.float64]) -> float:
    """a.mean() to the bit (the same sum, divided by the count), without its per-call cost, which a block of
    short series pays several times per series."""
    return float(np.add.reduce(a)) / a.size if a.size else math.nan


def variance(a: NDArray[np.float64]) -> float:
    d = a - mean(a)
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
        "level": mean(trend),
        "season_amplitude": float(np.maximum.reduce(season) - np.minimum.reduce(season)) / 2 if season.size
        else math.nan,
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


def result_arrays(result: Mapping[str, Any]) -> dict[str, NDArray[np.float64]]:
    """The arrays of a result by column name: "trend", "season", "residual", "components.<name>"."""
    found = {part: result[part] for part in _store.PARTS}
    found.update({f"components.{name}": value for name, value in result.get("components", {}).items()
                  if isinstance(value, np.ndarray)})
    return found


def pack(arrays: Sequence[Array]) -> Packed:
    """(one flat buffer, the shapes): many arrays as one, so that they travel as one."""
    flat = np.concatenate([a.ravel() for a in arrays]) if arrays else np.empty(0)
    return flat, [a.shape for a in arrays]


def unpack(flat: Array, shapes: Sequence[tuple[int, ...]]) -> list[Array]:
    """The arrays that pack() joined, as views of its buffer."""
    ends = np.cumsum([0] + [math.prod(shape) for shape in shapes])
    return [flat[a:b].reshape(shape) for a, b, shape in zip(ends[:-1], ends[1:], shapes)]


@dataclass
class Block:
    """The series of one task: names, the samples and index of those held here, and what goes into their entries.

    `origin[k]` is the position, among the task's inputs (files a worker
    read), of the input that holds series k; -1 (and no origin at all) for
    the series packed into `values` and `index`, in order.
    """

    names: list[str]
    values: Packed
    index: Packed
    entries: list[dict[str, Any]]  # source, notes, index name, input checksum
    origin: list[int] = field(default_factory=list)

    def series(self, inputs: Sequence[Read]) -> Iterable[tuple[str, NDArray[np.float64], Array, dict[str, Any]]]:
        """(name, values, index, entry) of every series of the block."""
        here = zip(unpack(*self.values), unpack(*self.index))
        for name, entry, at in zip(self.names, self.entries, self.origin or [-1] * len(self.names)):
            y, index = next(here) if at < 0 else (inputs[at][0].values[name], inputs[at][0].index[name])
            yield name, y, index, entry


def make_blocks(catalog: Catalog, names: Sequence[str], block_size: int) -> list[tuple[Block, list[int]]]:
    """(block, the catalog's inputs its task takes) for blocks of at most `block_size` series (and BLOCK_SAMPLES
    samples, one series at least), one index kind each; the samples of series held here are packed into it."""
    blocks: list[tuple[Block, list[int]]] = []
    current: list[str] = []

    def close() -> None:
        if not current:
            return
        origin, used, here = [], [], []
        for name in current:
            i, _ = catalog.where[name]
            if isinstance(catalog.inputs[i], Series):
                origin.append(-1)
                here.append((catalog.inputs[i], name))
            else:
                if i not in used:
                    used.append(i)
                origin.append(used.index(i))
        blocks.append((Block(list(current), pack([d.values[n] for d, n in here]),
                             pack([d.index[n] for d, n in here]), [catalog.entry(n) for n in current],
                             origin if used else []), used))
        current.clear()

    samples, kind = 0, ""
    for name in names:
        i, k = catalog.where[name]
        n, this = catalog.listings[i].samples[k], catalog.listings[i].kinds[k]
        if current and (len(current) >= block_size or samples + n > BLOCK_SAMPLES or this != kind):
            close()
            samples = 0
        current.append(name)
        samples, kind = samples + n, this
    close()
    return blocks


@dataclass
class BlockResult:
    """What a task sends back: the block's Parquet file and entries, its failures, its decomposition time."""

    data: bytes = b""
    entries: list[dict[str, Any]] = field(default_factory=list)
    failures: list[tuple[str, str]] = field(default_factory=list)
    seconds: float = 0.0


def fill_missing(y: NDArray[np.float64], index: Array, job: Job) -> tuple[Mapping[str, Any], Array, Array,
                                                                         dict[str, Any]]:
    """(the module's result, the series as decomposed, the filled mask, the fill's report) of a series with gaps.

    movari_native.decompose fills the gaps and calls the module with this
    job's own call, so that the result is the module's on the filled series.
    """
    import pandas as pd

    from movari_native import decompose

    options = {k: job.call.keywords[k] for k in DECOMPOSE_OPTIONS[job.function]}
    if job.function == "ssa":
        options["season"] = "primary"
    result = decompose(pd.Series(y, index=pd.Index(index)), METHODS[job.function], period=job.period,
                       missing=job.missing, **options)
    report = {k: v for k, v in result.details.get("fill", {}).items() if k != "note"}
    return (result.raw, np.asarray(result.observed, dtype=np.float64), np.asarray(result.filled, dtype=np.bool_),
            report)


def decompose_block(block: Block, job: Job, *inputs: Read) -> BlockResult:
    """Decompose a block on a worker and encode its Parquet file; a series that fails is a failure, not an error.

    `inputs` are the files read (read_file) that hold the block's series not packed into it.
    """
    out = BlockResult()
    skip: set[str] = set()
    marker = None
    if job.timeout is not None:
        from movari_native import _watchdog

        skip = _watchdog.abandoned(job.topic)
        marker = _watchdog.marker()
    stored = []
    for name, y, index, entry in block.series(inputs):
        key = series_key(name)
        if key in skip:
            out.failures.append((name, f"ran longer than the time limit of {job.timeout:g} s (--timeout); "
                                       "abandoned, its worker replaced"))
            continue
        start = time.perf_counter()
        if marker is not None:
            marker.start(key)
        fill: dict[str, Any] = {}
        try:
            if np.isfinite(y).all():
                result, observed, filled = job.call(y), y, np.zeros(y.size, dtype=np.bool_)
            else:
                result, observed, filled, fill = fill_missing(y, index, job)
        except Exception as exc:  # any failure is this series', reported with its name
            out.failures.append((name, f"{type(exc).__name__}: {exc}".rstrip(".")))
            continue
        finally:
            if marker is not None:
                marker.stop()
            out.seconds += time.perf_counter() - start
        checksum = entry.get("input_checksum") or _store.checksum([y, index])
        stored.append(StoredSeries(name, index, observed, result_arrays(result), filled,
                                   {**entry, "input_checksum": checksum, "meta": result["meta"],
                                    "summary": summarise(name, observed, result), **({"fill": fill} if fill else {})}))
    if stored:
        out.data, out.entries = _store.encode_block(stored, job.arguments())
    return out


# ---- distribution ----

def distributed() -> Any:
    """dask.distributed, imported when needed; its client and cluster calls carry no annotations."""
    import dask.distributed

    return dask.distributed


def local_cluster(workers: int | None) -> Any:
    """A LocalCluster of single-threaded worker processes on the loopback interface."""
    return distributed().LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None)


@dataclass
class Outcome:
    """What a run did: the entries written (by series name), the failures, and its times."""

    written: dict[str, dict[str, Any]] = field(default_factory=dict)
    failures: list[tuple[str, str]] = field(default_factory=list)
    seconds: float = 0.0  # decomposition time summed over the workers
    last_write: float = 0.0  # time.perf_counter() when the last file was renamed into place
    error: str | None = None  # a write that stopped the run


class Writer:
    """The output directory of a run: block files renamed into place, manifest.json rewritten as they come."""

    def __init__(self, out: Path, job: Job, stored: Mapping[str, dict[str, Any]], order: Sequence[str]) -> None:
        self.out, self.job, self.order = out, job, order
        self.entries = dict(stored)
        self.manifest_written = time.monotonic()

    def block(self, result: BlockResult) -> str:
        """Writes a block file; returns its name."""
        name = _store.block_name([e["key"] for e in result.entries], self.job.arguments())
        _store.write_whole(self.out / _store.BLOCKS / name, result.data)
        arguments = self.job.arguments()
        for entry in result.entries:
            self.entries[entry["name"]] = {**entry, "file": name, "arguments": arguments}
        if time.monotonic() - self.manifest_written >= MANIFEST_SECONDS:
            self.manifest()
        return name

    def manifest(self) -> None:
        _store.write_whole(self.out / _store.MANIFEST,
                           _store.manifest_text(self.entries, self.job.arguments(), self.order))
        self.manifest_written = time.monotonic()


def run_blocks(client: Any, catalog: Catalog, blocks: Sequence[tuple[Block, list[int]]], job: Job,
               writer: Writer, progress: Progress | None = None,
               report: Callable[[str], None] | None = None) -> Outcome:
    """Decompose the blocks (as make_blocks gives them) on the workers of a Client, writing each as it comes back.

    At most a few blocks per worker are in flight, so that neither the
    scheduler nor the workers hold all the series. A block whose task fails
    as a whole (its workers died three times, Dask's KilledWorker) is split
    into one task per series, so that only the series that kills a worker is
    lost. An input a worker read is let go when its last block is done. A
    failed write stops the run (Outcome.error).
    """
    dd = distributed()
    outcome = Outcome()
    pending = list(blocks)
    running: dict[Any, tuple[Block, list[int]]] = {}
    uses = Counter(i for _, used in blocks for i in used)
    # Workers may join or leave a cluster of one's own while it runs.
    window, counted_at = 2, -math.inf

    def fail(block: Block, name: str, reason: str) -> None:
        outcome.failures.append((name, reason))
        if report is not None:
            source = block.entries[block.names.index(name)]["source"]
            report(f"{source}: series {name}: {reason}; skipped")

    def submit() -> list[Any]:
        """Tasks for the next blocks, as many as the workers should have in flight; returns their futures."""
        nonlocal window, counted_at
        if time.monotonic() - counted_at > WORKERS_SECONDS:
            window, counted_at = max(2, 3 * len(client.nthreads())), time.monotonic()
        new = []
        while pending and len(running) < window:
            block, used = pending.pop(0)
            new.append(client.submit(decompose_block, block, job, *(catalog.inputs[i] for i in used), pure=False))
            running[new[-1]] = block, used
        return new

    flow = dd.as_completed(submit())
    try:
        for future in flow:
            block, used = running.pop(future)
            done = len(block.names)
            if future.status == "finished":
                result = future.result()
                if result.entries:
                    writer.block(result)
                    outcome.last_write = time.perf_counter()
                    outcome.written.update((e["name"], e) for e in result.entries)
                outcome.seconds += result.seconds
                for name, reason in result.failures:
                    fail(block, name, reason)
            elif done > 1:  # split: each series is counted when its own task ends
                here = zip(unpack(*block.values), unpack(*block.index))
                single: list[tuple[Block, list[int]]] = []
                for name, entry, at in zip(block.names, block.entries, block.origin or [-1] * done):
                    if at < 0:
                        y, index = next(here)
                        single.append((Block([name], pack([y]), pack([index]), [entry]), []))
                    else:
                        single.append((Block([name], pack([]), pack([]), [entry], [0]), [used[at]]))
                        uses[used[at]] += 1
                pending[:0] = single
                done = 0
            elif future.status == "lost":
                # Computed on a worker that died before its result came back: never
                # written, so it runs again (its inputs are kept for it).
                pending.insert(0, (block, used))
                uses.update(used)
                done = 0
            else:
                error = future.exception() if future.status == "error" else None
                fail(block, block.names[0], f"its task failed: {type(error).__name__}: {error}" if error else
                     f"its task was {future.status}")
            uses.subtract(used)
            for i in used:
                if uses[i] == 0:
                    catalog.inputs[i] = None
            if progress is not None and done:
                progress.advance(done, f"{len(outcome.written)} series written")
            flow.update(submit())
    except OutputError as exc:
        outcome.error = str(exc)
    finally:
        client.cancel(list(running))
    return outcome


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


class Defaults(argparse.HelpFormatter):
    """Help with every option's default: its own words where the help gives them, else the value."""

    def _get_help_string(self, action: argparse.Action) -> str | None:
        text = action.help or ""
        if "(default" in text or action.required or action.default == argparse.SUPPRESS:
            return text
        if isinstance(action, argparse._StoreTrueAction):
            return f"{text} (default: off)"
        return f"{text} (default: %(default)s)"


def build_parser() -> argparse.ArgumentParser:
    """The command's argument parser, every option with its default."""
    parser = argparse.ArgumentParser(prog=PROG, description=(__doc__ or "").split("\n\n")[0],
                                     formatter_class=Defaults)
    add = parser.add_argument
    add("--function", choices=FUNCTIONS, default="ma_baseline", help="decomposition to run")
    add("--period", type=positive, default=12, metavar="P", help="season period in samples")
    add("--window", type=positive, metavar="W",
        help="trend window of ma_baseline (default: the period) or window of ssa (default: 3 periods)")
    add("--rank", type=positive, metavar="R", help="rank of ssa (default: 8)")
    add("--missing", choices=MISSING, default="raise",
        help="missing or infinite values: report and skip the series, or fill them as movari_native.decompose does")
    add("--csv-dir", type=Path, metavar="DIR", help="decompose the CSV files of this directory (default: none)")
    add("--synthetic", type=int, metavar="N", help="synthetic series to add (default: 200 without --csv-dir, else 0)")
    add("--length", type=positive, default=480, metavar="L", help="samples per synthetic series")
    add("--out", type=Path, required=True, metavar="DIR",
        help="output directory (made when missing; must be empty without --resume)")
    add("--resume", action="store_true",
        help="keep the series already in --out from the same input and arguments, compute the rest")
    add("--timeout", type=float, metavar="SECONDS",
        help="seconds a series may take; a longer one is abandoned and its worker replaced (default: no limit)")
    add("--scheduler", metavar="tcp://HOST:PORT",
        help="address of a running Dask scheduler (default: a LocalCluster)")
    add("--workers", type=positive, metavar="N", help="worker processes of the LocalCluster (default: one per core)")
    add("--block-size", type=positive, metavar="B",
        help=f"series per task (default: about four tasks per worker, at most {BLOCK_SERIES} series or "
             f"{BLOCK_SAMPLES} samples)")
    add("--summary-csv", type=Path, metavar="FILE", help="also write the summary table as CSV (default: none)")
    add("--show", type=int, default=10, metavar="ROWS", help="summary rows to print")
    return parser


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.window is not None and args.function == "std":
        parser.error("--window applies to ma_baseline and ssa; std takes the period alone")
    if args.rank is not None and args.function != "ssa":
        parser.error("--rank applies to ssa alone")
    if args.timeout is not None and not args.timeout > 0:
        parser.error(f"--timeout must be a positive number of seconds, not {args.timeout:g}")
    if args.scheduler and args.workers:
        parser.error("--workers sizes the LocalCluster; a cluster given by --scheduler has its own workers")
    return args


def positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be a positive whole number, not {text}")
    return value


def report(problem: str, progress: Progress | None = None) -> None:
    text = f"{PROG}: {problem}"
    if progress is not None:
        progress.print(text)
    else:
        print(text, file=sys.stderr)


def open_output(out: Path, resume: bool) -> str | None:
    """Makes the output directory ready to write, or says why it cannot be."""
    if out.exists() and not out.is_dir():
        return f"{out}: not a directory; give --out a directory"
    if out.is_dir() and any(out.iterdir()):
        if not resume:
            return (f"{out}: the output directory is not empty; add --resume to finish the run that wrote it, or "
                    "give a new or empty directory")
        if not (out / _store.BLOCKS).is_dir():
            return (f"{out}: not an output directory of {PROG} (it has no {_store.BLOCKS} directory); give --out "
                    "the directory of the run to resume")
    try:
        (out / _store.BLOCKS).mkdir(parents=True, exist_ok=True)
        _store.remove_temporaries(out)
        _store.write_whole(out / _store.BLOCKS / ".probe", b"")
        (out / _store.BLOCKS / ".probe").unlink()
    except OutputError as exc:
        return str(exc)
    except OSError as exc:
        return f"{out}: cannot be made or written: {exc.strerror or exc}; give --out a writable directory"
    return None


def resumable(out: Path, catalog: Catalog, job: Job) -> tuple[dict[str, Any], list[str]]:
    """The stored entries to keep (by name) and the reports of what must be recomputed.

    A block file holding series to recompute is written again without them,
    or removed when it holds none to keep, so that every series is in one
    file once.
    """
    stored = _store.scan(out)
    notes = list(stored.damaged)
    arguments = job.arguments()
    keep: dict[str, Any] = {}
    for name, entry in stored.entries.items():
        if stored.arguments.get(entry["file"]) != arguments:
            continue
        if name in catalog.where and entry["input_checksum"] != catalog.entry(name)["input_checksum"]:
            notes.append(f"{catalog.entry(name)['source']}: series {name}: its input changed since it was written; "
                         "recomputed")
            continue
        keep[name] = entry
    for path in _store.block_files(out):
        _store.rewrite_block(path, [e["name"] for e in keep.values() if e["file"] == path.name])
    # The rows of a series move when its block is written again.
    return {name: entry for name, entry in _store.scan(out, verify=False).entries.items() if name in keep}, notes


class Connection:
    """The run's Dask client, connected (and its LocalCluster started) when first needed."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.stack = ExitStack()
        self.client: Any = None

    def __call__(self) -> Any:
        if self.client is None:
            import dask

            target = self.args.scheduler
            if not target:
                target = local_cluster(self.args.workers)
                self.stack.callback(target.close)
            self.stack.enter_context(dask.config.set({"distributed.admin.large-graph-warning-threshold": "1GiB"}))
            self.client = self.stack.enter_context(distributed().Client(target))
            if not self.client.nthreads():
                report(f"no worker at {self.client.scheduler.address} yet: the work waits for one to join "
                       "(Ctrl-C stops)")
        return self.client

    def close(self) -> None:
        self.stack.close()


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command; the exit status is described in the module's documentation."""
    started = time.perf_counter()
    args = parse_args(argv)
    connection = Connection(args)
    try:
        return run(args, connection, started)
    except KeyboardInterrupt:  # while reading, before anything is written
        print(f"{PROG}: interrupted; nothing was written", file=sys.stderr)
        return INTERRUPTED
    finally:
        connection.close()


def read_on_cluster(client: Any, files: Sequence[Path], catalog: Catalog) -> None:
    """The series of the files, each read by a worker (which keeps its samples), added to `catalog` in file order.

    A worker needs the files at the same path: their absolute paths are
    sent. The listings come back in batches as they are done; the reading's
    progress counts the bytes of the files read.
    """
    import operator

    dd = distributed()
    progress = Progress("reading", sum(p.stat().st_size for p in files))
    read = client.map(read_file, [str(path.absolute()) for path in files], pure=False)
    listed = {future: k for k, future in enumerate(client.map(operator.getitem, read, [1] * len(read), pure=False))}
    got: dict[int, Any] = {}
    try:
        for future, result in dd.as_completed(listed, with_results=True, raise_errors=False):
            got[listed[future]] = result if future.status == "finished" else None
            progress.advance(files[listed[future]].stat().st_size, f"{len(got)} of {len(files)} files")
    finally:
        progress.close()
    for k, (path, future) in enumerate(zip(files, listed)):
        if got[k] is not None:
            catalog.add(read[k], got[k])
        else:
            error = future.exception() if future.status == "error" else None
            catalog.problems.append(f"{path.absolute()}: cannot be read: its task failed: {type(error).__name__}: "
                                    f"{error}; skipped" if error else f"{path.absolute()}: its task was "
                                    f"{future.status}; skipped")


def run(args: argparse.Namespace, connection: Connection, started: float) -> int:
    """The command once its arguments are read; `started` is its time.perf_counter() at the start."""
    files: list[Path] = []
    if args.csv_dir is not None:
        found = csv_files(args.csv_dir)
        if isinstance(found, str):
            report(found)
            return 2
        files = found
    problem = open_output(args.out, args.resume)
    if problem:
        report(problem)
        return 2
    catalog = Catalog()
    if files:
        read_on_cluster(connection(), files, catalog)
    synthetic = Series()
    add_synthetic(synthetic, args.synthetic if args.synthetic is not None else (0 if files else 200), args.length,
                  args.period)
    catalog.add(synthetic, listing(synthetic))
    read_seconds = time.perf_counter() - started
    problems = list(catalog.problems)
    names = catalog.names()
    if args.missing == "raise":
        problems += filter(None, map(catalog.missing, names))
        names = [name for name in names if catalog.missing(name) is None]
    for text in problems:
        report(text)
    if not names:
        report("no series to decompose")
        return 2
    job = Job(args.function, args.period, args.window, args.rank, args.missing, args.timeout,
              f"movari-many-series-timeout-{uuid.uuid4().hex}")
    keep, notes = resumable(args.out, catalog, job) if args.resume else ({}, [])
    for text in notes:
        report(text)
    todo = [name for name in names if name not in keep]

    outcome = Outcome()
    writer = Writer(args.out, job, keep, catalog.names())
    errors = []
    try:
        try:
            if todo:
                outcome = decompose_on_cluster(args, connection(), catalog, todo, job, writer)
        finally:  # the manifest of what is written, after a Ctrl-C or a failed write too
            writer.manifest()
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; {len(writer.entries)} of {len(names)} series are written to "
              f"{args.out}: run the same command with --resume to finish", file=sys.stderr)
        return INTERRUPTED
    except OutputError as exc:
        errors.append(str(exc))
    for text in filter(None, [outcome.error, *errors]):
        report(text)
    finished = outcome.last_write or time.perf_counter()
    written = {**keep, **outcome.written}
    rows = [written[name]["summary"] for name in catalog.names() if name in written]
    print(format_table(rows, args.show))
    print(f"{len(outcome.written)} series decomposed and written to {args.out} in {finished - started:.2f} s "
          f"from the start to the last file written (reading {read_seconds:.2f} s; decompositions "
          f"{outcome.seconds:.2f} s summed over the workers)"
          + (f"; {len(keep)} already there, kept" if keep else ""))
    if args.summary_csv:
        with open(args.summary_csv, "w", newline="") as fh:
            table = csv.DictWriter(fh, fieldnames=list(rows[0]) if rows else ["series"])
            table.writeheader()
            table.writerows(rows)
        print(f"summaries: {args.summary_csv}")
    return 1 if problems or outcome.failures or outcome.error or errors else 0


def decompose_on_cluster(args: argparse.Namespace, client: Any, catalog: Catalog, todo: Sequence[str], job: Job,
                         writer: Writer) -> Outcome:
    """Decomposes the series `todo` on the workers of `client` and writes them."""
    workers = len(client.nthreads())
    print(f"{len(todo)} series, {job.call.func.__name__}, {workers} worker{'s' * (workers != 1)} at "
          f"{client.scheduler.address}")
    if job.timeout is not None:
        from movari_native._watchdog import Watchdog

        client.register_plugin(Watchdog(job.timeout, job.topic), name=job.topic)
        alone = sorted(address for address, nanny in client.run(lambda dask_worker: dask_worker.nanny).items()
                       if nanny is None)
        if alone:
            report(f"--timeout: the workers {', '.join(alone)} run without a nanny, which alone can stop a "
                   "series: their series have no time limit (start them with a nanny, as dask worker does "
                   "by default)")
    size = args.block_size or max(1, min(BLOCK_SERIES, -(-len(todo) // (4 * max(1, workers)))))
    progress = Progress("decomposing", len(todo))
    try:
        return run_blocks(client, catalog, make_blocks(catalog, todo, size), job, writer, progress,
                          lambda text: report(text, progress))
    finally:
        progress.close()
        if job.timeout is not None:
            client.unregister_worker_plugin(job.topic, nanny=True)


if __name__ == "__main__":
    sys.exit(main())
