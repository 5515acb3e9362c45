"""Throughput of movari-many-series, files read and outputs written, against the worker count.

Two cases: 10^4 series of 10^3 samples (100 CSV files of 100 columns) and 100
series of 10^6 samples (100 files of one column). Each row runs the command
(many_series.main, timed in its client process, its imports done) from the
CSV files to a new output directory, with 1, 2 and 4 single-threaded workers,
each pinned to a core of its own by taskset, on a scheduler and a client
pinned to two more; then with 4 workers, the scheduler and the client on
hosts of their own, network namespaces on one bridge (as root). The peer is
a plain loop over the same files of pandas' read_csv, statsmodels' STL
(period 12, its defaults otherwise) and the parts written to Parquet, on one
core, and the same loop mapped over the 4 workers, a file per task.

Where the time goes: "in tasks" is the workers' time in tasks over workers x
seconds (from the scheduler's task stream); the rest is the client's work
before the first task and after the last (the "head" and "tail" columns, in
seconds) and what the scheduler and the transfers cost in between.

The inputs are written once to --data (reused while their sizes match); each
output directory is deleted after its row. STL takes about 20 ms per series
of 10^3 samples and 18 s per series of 10^6, so it runs on the first 24 files
of the small case and the first 4 of the large one. Other processes on the machine compete for the cores: give it idle
ones (--cores, the first two for the scheduler and the client).

Run: .venv/bin/python -m benchmarks.bench_many_hosts [--cases small,large] [--cores 8-13]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from contextlib import ExitStack, contextmanager
from pathlib import Path

import numpy as np

from tests.support.hosts import Hosts, unavailable

ROOT = Path(__file__).resolve().parent.parent

PERIOD = 12
CASES = {"small": (100, 100, 1_000), "large": (100, 1, 1_000_000)}  # files, columns, samples
FUNCTIONS = {"small": ["ma_baseline", "ssa"], "large": ["ma_baseline", "std"]}
BLOCKS = {"small": 500, "large": 1}  # series per task: each task a quarter second or more
STL_FILES = {"small": 24, "large": 4}  # the files STL runs on: 2400 series of 10^3 samples, 4 of 10^6
WORKERS = [1, 2, 4]
PYTHON = sys.executable


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default="small,large")
    parser.add_argument("--cores", default=None, help="cores to pin to, e.g. 8-13 (default: the last six)")
    parser.add_argument("--data", type=Path, default=Path(tempfile.gettempdir()) / "movari_bench_many_hosts")
    return parser.parse_args()


def cores_of(text):
    if text is None:
        return sorted(os.sched_getaffinity(0))[-6:]
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


# ---- inputs ----

def write_input(path, seed, columns, samples):
    """One CSV file: random walks plus a season of period 12 of random amplitude and phase, plus noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(samples)
    values = (10 + np.cumsum(rng.normal(0, 0.1, (samples, columns)), axis=0)
              + rng.uniform(0.5, 3, columns) * np.sin(2 * np.pi * t[:, None] / PERIOD + rng.uniform(0, 6, columns))
              + rng.normal(0, 0.3, (samples, columns)))
    lines = ["t," + ",".join(f"s{c:03d}" for c in range(columns))]
    lines += [f"{i}," + ",".join(map(repr, row)) for i, row in enumerate(values.tolist())]
    Path(path).write_text("\n".join(lines) + "\n")


def inputs(data, case, processes):
    """The case's CSV files, written (by `processes` processes) when missing."""
    files, columns, samples = CASES[case]
    folder = data / case
    stamp = folder / "sizes.json"
    if stamp.exists() and json.loads(stamp.read_text()) == [files, columns, samples]:
        return sorted(folder.glob("*.csv"))
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    paths = [folder / f"part{f:03d}.csv" for f in range(files)]
    with ProcessPoolExecutor(processes) as pool:
        list(pool.map(write_input, paths, range(files), [columns] * files, [samples] * files))
    stamp.write_text(json.dumps([files, columns, samples]))
    return paths


# ---- what runs in the client process (python -m benchmarks.bench_many_hosts --client JSON) ----

def stl_file(path, out):
    """The peer's work on one file: read it, STL on every column, the parts to Parquet; returns the series count."""
    import pandas as pd
    from statsmodels.tsa.seasonal import STL

    frame = pd.read_csv(path, index_col=0)
    parts = {}
    for column in frame.columns:
        fit = STL(frame[column], period=PERIOD).fit()
        parts.update({f"{column}/trend": fit.trend, f"{column}/season": fit.seasonal, f"{column}/resid": fit.resid})
    pd.DataFrame(parts).to_parquet(Path(out) / f"{Path(path).stem}.parquet")
    return len(frame.columns)


def client_run(job):
    """Runs one row's work and returns its timings: seconds, series, share of worker time in tasks, head, tail."""
    if job["kind"] == "stl loop":
        start = time.perf_counter()
        count = sum(stl_file(path, job["out"]) for path in job["files"])
        return {"seconds": time.perf_counter() - start, "series": count}
    from dask.distributed import Client

    with Client(job["scheduler"], timeout=60) as client:
        client.wait_for_workers(job["workers"], timeout=120)
        client.get_task_stream()  # the scheduler records tasks from now on
        wall = time.time()
        start = time.perf_counter()
        if job["kind"] == "stl mapped":
            futures = client.map(stl_file, job["files"], out=job["out"], pure=False)
            count, status = sum(client.gather(futures)), 0
        else:
            from movari_native import many_series

            status, count = many_series.main(job["argv"]), job["series"]
        seconds = time.perf_counter() - start
        stream = client.get_task_stream(start=wall)
    spans = [(s["start"], s["stop"]) for task in stream for s in task["startstops"] if s["action"] == "compute"]
    busy = sum(stop - begin for begin, stop in spans)
    return {"seconds": seconds, "series": count, "status": status, "tasks": len(stream),
            "in_tasks": busy / (job["workers"] * seconds),
            "head": min(b for b, _ in spans) - wall if spans else None,
            "tail": wall + seconds - max(s for _, s in spans) if spans else None}


# ---- clusters ----

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(core, argv):
    return ["taskset", "-c", str(core), *argv]


def scheduler_argv(host, port):
    return [PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", host, "--port", str(port), "--no-dashboard"]


def worker_argv(address, host, scratch):
    return [PYTHON, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1", "--host", host,
            "--no-dashboard", "--local-directory", str(scratch)]


@contextmanager
def local_cluster(workers, cores, scratch):
    """(address, run) of a scheduler and `workers` workers on loopback; run(job) runs a client job on its core."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    argvs = [pinned(cores[0], scheduler_argv("127.0.0.1", port))]
    argvs += [pinned(cores[2 + i], worker_argv(address, "127.0.0.1", scratch)) for i in range(workers)]
    processes = []
    try:
        for argv in argvs:
            processes.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                              start_new_session=True))
        yield address, lambda job: run_client(pinned(cores[1], client_argv(job)))
    finally:
        for process in processes:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@contextmanager
def host_cluster(workers, cores, scratch):
    """The same on hosts in network namespaces: a scheduler, the workers and the client, each on its own."""
    names = ["scheduler", *(f"worker{i}" for i in range(workers)), "client"]
    with Hosts(names, scratch) as hosts:
        address = f"tcp://{hosts.address('scheduler')}:8786"
        hosts.start("scheduler", pinned(cores[0], scheduler_argv(hosts.address("scheduler"), 8786)))
        for i in range(workers):
            name = f"worker{i}"
            hosts.start(name, pinned(cores[2 + i], worker_argv(address, hosts.address(name), scratch)))
        yield address, lambda job: run_client(["ip", "netns", "exec", hosts.namespace("client"),
                                               *pinned(cores[1], client_argv(job))])


def client_argv(job):
    return [PYTHON, "-m", "benchmarks.bench_many_hosts", "--client", json.dumps(job)]


def run_client(argv):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=3600, cwd=ROOT)
    if done.returncode:
        raise RuntimeError(f"{argv[:4]}... failed:\n{done.stderr[-3000:]}")
    result = json.loads(done.stdout.splitlines()[-1])
    if result.get("status"):
        raise RuntimeError(f"the command's exit status was {result['status']}:\n{done.stderr[-3000:]}")
    return result


# ---- the table ----

def rate_text(rate):
    """Series per second to three digits at least: the long series go at a few per second."""
    return f"{rate:.0f}" if rate >= 100 else f"{rate:.3g}"


def main():
    args = parse_args()
    from _timing import machine_line, print_markdown

    cores = cores_of(args.cores)
    heading = machine_line()
    rows = []
    no_hosts = unavailable()
    if no_hosts:
        print(f"no rows on namespace hosts: {no_hosts}", file=sys.stderr)
    scratch = Path(tempfile.mkdtemp(prefix="bench_many_hosts_"))
    out = scratch / "out"

    def timed(cluster, workers, job):
        with ExitStack() as stack:
            run = lambda job: run_client(pinned(cores[1], client_argv(job)))  # noqa: E731
            if cluster is not None:
                address, run = stack.enter_context(cluster(workers, cores, scratch))
                job = {**job, "scheduler": address, "workers": workers}
            shutil.rmtree(out, ignore_errors=True)
            if job["kind"] != "command":
                out.mkdir()
            result = run({**job, "out": str(out)})
        shutil.rmtree(out, ignore_errors=True)
        return result

    try:
        for case in args.cases.split(","):
            files = [str(p) for p in inputs(args.data, case, len(cores))]
            series = CASES[case][0] * CASES[case][1]
            label = f"{series} x {CASES[case][2]}"
            for function in FUNCTIONS[case]:
                argv = ["--csv-dir", str(args.data / case), "--function", function, "--period", str(PERIOD),
                        "--out", str(out), "--block-size", str(BLOCKS[case])]
                job = {"kind": "command", "argv": argv, "series": series}
                base = None
                for workers, cluster in [(w, local_cluster) for w in WORKERS] + [(4, None if no_hosts else
                                                                                    host_cluster)]:
                    if cluster is None:
                        continue
                    result = timed(cluster, workers, {**job, "argv": [*argv, "--scheduler", "{scheduler}"]})
                    rate = result["series"] / result["seconds"]
                    base = base or rate
                    where = "hosts" if cluster is host_cluster else "cores"
                    rows.append([label, f"`{function}`", f"{workers} workers ({where})", result["seconds"],
                                 rate_text(rate), f"{rate / base:.2f}", f"{100 * result['in_tasks']:.0f} %",
                                 result["head"], result["tail"]])
                    print(rows[-1], file=sys.stderr)
            stl_files = files[:STL_FILES[case]]
            for kind, workers, cluster in [("stl loop", 1, None), ("stl mapped", 4, local_cluster)]:
                result = timed(cluster, workers, {"kind": kind, "files": stl_files})
                rate = result["series"] / result["seconds"]
                rows.append([label, "STL (pandas, statsmodels)",
                             "loop, 1 core" if cluster is None else f"mapped, {workers} workers (cores)",
                             result["seconds"], rate_text(rate), "", f"{100 * result['in_tasks']:.0f} %"
                             if "in_tasks" in result else "", result.get("head", ""), result.get("tail", "")])
                print(rows[-1], file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{heading}; workers pinned to cores {cores[2:]}, scheduler {cores[0]}, client {cores[1]}.\n")
    print_markdown(["series x samples", "function", "run", "seconds", "series/s", "x 1 worker", "in tasks",
                    "head s", "tail s"], rows)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        job = json.loads(sys.argv[2])
        if "argv" in job:
            job["argv"] = [a.replace("{scheduler}", job.get("scheduler", "")) for a in job["argv"]]
        print(json.dumps(client_run(job)))
    else:
        main()
