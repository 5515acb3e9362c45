"""Throughput of movari_native.many_series against the number of Dask worker processes.

10^4 synthetic series of 10^3 samples, decomposed with ma_baseline_decompose,
std_decompose and ssa_decompose in fast mode (window 36, rank 8, the default
positional grouping), on a LocalCluster of 1, 2, 4 and all cores' worth of
single-threaded worker processes. A run is the command's whole pipeline: the
series sent to the workers, decomposed in blocks, and every trend, season and
residual gathered back. The serial row is the same loop in this process,
without Dask. Scaling efficiency = throughput / (workers x throughput with
one worker). Cluster start-up is not timed.

Other processes on the machine compete for the cores: run it on an idle one.

Run: .venv/bin/python -m benchmarks.bench_many_series [--series 10000] [--length 1000] [--workers 1,2,4,16]
"""

import argparse
import functools
import os
import sys
import time

import _movari_native as native
from benchmarks._timing import machine_line, print_markdown
from dask.distributed import Client

from movari_native import many_series

PERIOD = 12
FUNCTIONS = {
    "ma_baseline": functools.partial(native.ma_baseline_decompose, trend_window=PERIOD, season_period=PERIOD),
    "std": functools.partial(native.std_decompose, period=PERIOD),
    "ssa fast": functools.partial(native.ssa_decompose, window=3 * PERIOD, rank=8, speed_mode="fast"),
}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=10_000)
    parser.add_argument("--length", type=int, default=1_000)
    parser.add_argument("--workers", default=",".join(str(w) for w in sorted({1, 2, 4, os.cpu_count()})))
    return parser.parse_args()


def main():
    args = parse_args()
    heading = machine_line()
    series = many_series.synthetic_series(args.series, args.length, PERIOD)
    counts = [int(w) for w in args.workers.split(",")]
    seconds = {}
    for name, decompose in FUNCTIONS.items():
        block = (list(series), many_series.pack(list(series.values())))
        start = time.perf_counter()
        many_series.decompose_block(block, decompose)
        seconds[name, 0] = time.perf_counter() - start
    for workers in counts:
        with many_series.local_cluster(workers) as cluster, Client(cluster) as client:
            for name, decompose in FUNCTIONS.items():
                warm = dict(list(series.items())[:workers])
                many_series.decompose_all(client, warm, decompose, progress=False)
                start = time.perf_counter()
                done = many_series.decompose_all(client, series, decompose, progress=False)
                seconds[name, workers] = time.perf_counter() - start
                assert len(done.rows) == len(series) and not done.failures
        print(f"{workers} workers done", file=sys.stderr)

    rows = []
    for name in FUNCTIONS:
        for workers in [0] + counts:
            rate = len(series) / seconds[name, workers]
            base = len(series) / seconds[name, counts[0]] / counts[0]
            rows.append([f"`{name}`", "serial, no Dask" if workers == 0 else workers, seconds[name, workers],
                         f"{rate:.0f}", "" if workers == 0 else f"{rate / (workers * base):.2f}"])
    print(f"{heading}; {len(series)} series of {args.length} samples.\n")
    print_markdown(["function", "workers", "seconds", "series/s", "efficiency"], rows)

if __name__ == "__main__":
    main()
