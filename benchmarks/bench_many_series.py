"""Throughput of movari_native.many_series against the number of Dask worker processes.

10^4 synthetic series of 10^3 samples, decomposed with ma_baseline_decompose,
std_decompose and ssa_decompose in fast mode (window 36, rank 8, the default
positional grouping), on a LocalCluster of 1, 2, 4 and all cores' worth of
single-threaded worker processes. A run is the command's pipeline after
reading: the series sent to the workers in blocks, decomposed and encoded as
Parquet there, and every block written to an output directory. The serial
row is the same blocks decomposed and encoded in this process, without Dask
and without writing. Scaling efficiency = throughput / (workers x throughput
with one worker). Cluster start-up is not timed.

Other processes on the machine compete for the cores: run it on an idle one.

Run: .venv/bin/python -m benchmarks.bench_many_series [--series 10000] [--length 1000] [--workers 1,2,4,16]
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from benchmarks._timing import machine_line, print_markdown
from dask.distributed import Client

from movari_native import _store, many_series

PERIOD = 12
FUNCTIONS = {"ma_baseline": "ma_baseline", "std": "std", "ssa fast": "ssa"}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=10_000)
    parser.add_argument("--length", type=int, default=1_000)
    parser.add_argument("--workers", default=",".join(str(w) for w in sorted({1, 2, 4, os.cpu_count()})))
    return parser.parse_args()


def run(client, series, names, job, block_size):
    catalog = many_series.Catalog.of(series)
    """Seconds to decompose and write the series `names` into a new output directory."""
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder)
        (out / _store.BLOCKS).mkdir()
        writer = many_series.Writer(out, job, {}, names)
        start = time.perf_counter()
        done = many_series.run_blocks(client, catalog, many_series.make_blocks(catalog, names, block_size), job,
                                      writer)
        seconds = time.perf_counter() - start
    assert len(done.written) == len(names) and not done.failures
    return seconds


def main():
    args = parse_args()
    heading = machine_line()
    series = many_series.Series()
    for name, y in many_series.synthetic_series(args.series, args.length, PERIOD).items():
        series.add(name, y, np.arange(args.length, dtype=np.float64), "synthetic")
    names = list(series.values)
    counts = [int(w) for w in args.workers.split(",")]
    seconds = {}
    for name, function in FUNCTIONS.items():
        job = many_series.Job(function, PERIOD)
        blocks = many_series.make_blocks(many_series.Catalog.of(series), names, many_series.BLOCK_SERIES)
        start = time.perf_counter()
        for block, _ in blocks:
            many_series.decompose_block(block, job)
        seconds[name, 0] = time.perf_counter() - start
    for workers in counts:
        with many_series.local_cluster(workers) as cluster, Client(cluster) as client:
            size = max(1, min(many_series.BLOCK_SERIES, -(-len(names) // (4 * workers))))
            for name, function in FUNCTIONS.items():
                job = many_series.Job(function, PERIOD)
                run(client, series, names[:workers], job, 1)  # warm
                seconds[name, workers] = run(client, series, names, job, size)
        print(f"{workers} workers done", file=sys.stderr)

    rows = []
    for name in FUNCTIONS:
        for workers in [0] + counts:
            rate = len(names) / seconds[name, workers]
            base = len(names) / seconds[name, counts[0]] / counts[0]
            rows.append([f"`{name}`", "serial, no Dask" if workers == 0 else workers, seconds[name, workers],
                         f"{rate:.0f}", "" if workers == 0 else f"{rate / (workers * base):.2f}"])
    print(f"{heading}; {len(names)} series of {args.length} samples.\n")
    print_markdown(["function", "workers", "seconds", "series/s", "efficiency"], rows)

if __name__ == "__main__":
    main()
