"""movari-many-series across hosts: a scheduler, three workers and the client, each in a network namespace.

The hosts share one bridge and nothing else but the file system, where the
input files and the output directory are. The first run loses a worker
process in the middle of its work (its nanny starts another) and is then
stopped by Ctrl-C in the client; the run resumed with --resume starts with a
worker cut off from the bridge for longer than the scheduler waits for a
silent worker, so that the others redo what it was given and it comes back
afterwards. Whatever happened, every series must be written once, never
twice nor in part, and every output must be the result of the same calls in
this process, bit for bit. The output directory is watched with inotify the
whole time, so that a file written twice is seen even when the second copy
replaced the first.
"""

import ctypes
import json
import os
import select
import signal
import struct
import subprocess
import sys
import threading
import time
from collections import Counter
from pathlib import Path

import numpy as np
import pytest

import movari_native
from tests.support.hosts import Hosts, unavailable

pytestmark = [pytest.mark.build_independent, pytest.mark.many_hosts, pytest.mark.slow]
many_series = pytest.importorskip("movari_native.many_series", reason="needs the dask extra")
pq = pytest.importorskip("pyarrow.parquet", reason="needs the dask extra")

WORKERS = ["worker1", "worker2", "worker3"]
PORT = 8786
PERIOD = 12
FILES, COLUMNS, LENGTH = 8, 40, 3000  # 320 series, 6 s of work for one core
BLOCK = 3
# The scheduler restarts a worker silent for the longer of its time to live and ten heartbeats (5 s
# with a few workers), checked every time to live: a cut of 10 s outlasts it.
SILENT_WORKER_SECONDS = 2
CUT_SECONDS = 10
RUN_SECONDS = 120  # the most any one step may take before the test fails


# ---- what lands in the output directory ----

IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE, IN_ISDIR = 0x8, 0x80, 0x100, 0x40000000
EVENT = struct.Struct("iIII")


class Landings:
    """Counts, per file below a directory, the times it was renamed into place or written in place (inotify)."""

    def __init__(self, root: Path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.dirs: dict[int, Path] = {}
        self.renamed: Counter[Path] = Counter()
        self.written: Counter[Path] = Counter()
        self.stop = threading.Event()
        self.watch(root)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def watch(self, folder: Path) -> None:
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)
        if wd < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        self.dirs[wd] = folder
        # Whatever a new folder received before its watch was set landed once, somehow.
        for path in folder.iterdir():
            if path.is_dir():
                self.watch(path)
            else:
                self.renamed[path] += 1

    def read(self) -> None:
        while not self.stop.is_set():
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            data = os.read(self.fd, 1 << 16)
            at = 0
            while at < len(data):
                wd, mask, _, size = EVENT.unpack_from(data, at)
                name = data[at + EVENT.size:at + EVENT.size + size].rstrip(b"\0")
                at += EVENT.size + size
                path = self.dirs[wd] / os.fsdecode(name)
                if mask & IN_ISDIR:
                    if mask & (IN_CREATE | IN_MOVED_TO):
                        self.watch(path)
                elif mask & IN_MOVED_TO:
                    self.renamed[path] += 1
                elif mask & IN_CLOSE_WRITE:
                    self.written[path] += 1

    def close(self) -> None:
        time.sleep(0.3)  # the events of the last renames
        self.stop.set()
        self.thread.join()
        os.close(self.fd)


# ---- the run ----

def write_inputs(folder: Path) -> dict[str, np.ndarray]:
    """FILES CSV files of COLUMNS series each, values written exactly; {series name: values}."""
    folder.mkdir()
    rng = np.random.default_rng(30)
    t = np.arange(LENGTH)
    series = {}
    for f in range(FILES):
        ys = (np.cumsum(rng.normal(0.0, 0.1, (COLUMNS, LENGTH)), axis=1)
              + rng.uniform(0.5, 3.0, (COLUMNS, 1)) * np.sin(2 * np.pi * t / PERIOD + rng.uniform(0, 6, (COLUMNS, 1)))
              + rng.normal(0.0, 0.3, (COLUMNS, LENGTH)))
        names = [f"c{c:02d}" for c in range(COLUMNS)]
        lines = ["t," + ",".join(names)] + [f"{i}," + ",".join(repr(float(v)) for v in ys[:, i]) for i in t]
        (folder / f"region{f}.csv").write_text("\n".join(lines) + "\n")
        series.update({f"region{f}.{name}": y for name, y in zip(names, ys)})
    return series


def children(pid: int) -> list[int]:
    """The child processes of a process, whichever of its threads started them."""
    return [int(c) for task in Path(f"/proc/{pid}/task").iterdir() for c in (task / "children").read_text().split()]


def worker_process(nanny: subprocess.Popen) -> int:
    """The worker process that a `dask worker` nanny started (beside its resource tracker)."""
    for child in children(nanny.pid):
        if b"spawn_main" in Path(f"/proc/{child}/cmdline").read_bytes():
            return child
    raise AssertionError(f"nanny {nanny.pid} has no worker process")


def wait_until(condition, what: str, running: subprocess.Popen | None = None, log: Path | None = None) -> None:
    """Polls condition() until it holds; fails after RUN_SECONDS, or when `running` has ended first."""
    deadline = time.monotonic() + RUN_SECONDS
    while not condition():
        if running is not None and running.poll() is not None:
            raise AssertionError(f"{what}: the command ended first, status {running.returncode}:\n{log.read_text()}")
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {RUN_SECONDS} s")
        time.sleep(0.05)


def finish(process: subprocess.Popen, log: Path) -> int:
    try:
        return process.wait(RUN_SECONDS)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"the command did not end within {RUN_SECONDS} s; its output:\n{log.read_text()}")


@pytest.fixture
def hosts(tmp_path):
    reason = unavailable(cut=True)
    if reason:
        pytest.skip(f"no hosts in network namespaces: {reason}")
    logs = tmp_path / "logs"
    logs.mkdir()
    with Hosts(["scheduler", *WORKERS, "client"], logs) as made:
        yield made


def test_faults_across_hosts_lose_nothing_and_write_each_series_once(hosts, tmp_path):
    series = write_inputs(tmp_path / "in")
    out = tmp_path / "out"
    logs = hosts.log_dir
    python = sys.executable
    address = f"tcp://{hosts.address('scheduler')}:{PORT}"
    hosts.start("scheduler", [python, "-m", "distributed.cli.dask_scheduler", "--host", hosts.address("scheduler"),
                              "--port", str(PORT), "--no-dashboard"],
                env={**os.environ, "DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL": f"{SILENT_WORKER_SECONDS}s"})
    nannies = {name: hosts.start(name, [python, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                                        "--host", hosts.address(name), "--no-dashboard",
                                        "--local-directory", str(tmp_path / name)]) for name in WORKERS}
    wait_until(lambda: all("Registered to" in (logs / f"{name}.log").read_text() for name in WORKERS),
               "three workers registered")
    command = [python, "-m", "movari_native.many_series", "--csv-dir", str(tmp_path / "in"), "--function", "ssa",
               "--period", str(PERIOD), "--window", str(3 * PERIOD), "--rank", "8", "--out", str(out),
               "--scheduler", address, "--block-size", str(BLOCK)]
    out.mkdir()
    landings = Landings(out)
    try:
        def done() -> int:
            return BLOCK * len(block_files(out))

        # The first run: a worker process killed, then Ctrl-C.
        first = hosts.start("client", command, log="first")
        wait_until(lambda: done() >= len(series) // 6, "a sixth of the series written", first, logs / "first.log")
        os.kill(worker_process(nannies["worker1"]), signal.SIGKILL)
        wait_until(lambda: done() >= len(series) // 2, "half the series written after a worker died", first,
                   logs / "first.log")
        first.send_signal(signal.SIGINT)
        assert finish(first, logs / "first.log") == 130, (logs / "first.log").read_text()
        interrupted = block_files(out)
        assert len(series) // 2 <= BLOCK * len(interrupted) < len(series)
        assert not [p.name for p in out.rglob(".partial-*")], "temporary files left"

        # The resumed run, with a worker cut off from its start: the scheduler hands it blocks until it
        # gives up on it, then hands them to the others; its nanny starts it anew once the link is back.
        hosts.cut("worker2")
        second = hosts.start("client", [*command, "--resume"], log="second")
        time.sleep(CUT_SECONDS)
        hosts.heal("worker2")
        assert finish(second, logs / "second.log") == 0, (logs / "second.log").read_text()
        time.sleep(1)  # a write the healed worker might still make
    finally:
        landings.close()

    check_outputs(out, interrupted, series, landings)


def block_files(out: Path) -> set[Path]:
    """The block files in place (a temporary name is hidden)."""
    return {p for p in (out / "blocks").glob("*.parquet") if not p.name.startswith(".")}


def series_in(path: Path) -> list[str]:
    """The names of the series a block file holds, as its own description records them."""
    metadata = pq.read_schema(path).metadata[b"movari_native"]
    return [entry["name"] for entry in json.loads(metadata)["series"]]


def check_outputs(out: Path, interrupted: set[Path], series: dict[str, np.ndarray], landings: Landings) -> None:
    files = block_files(out)
    # Each series in one block file, which the manifest names; each file renamed into place once and
    # never written where it stands, none dropped afterwards; the interrupted run's files kept as they were.
    held = Counter(name for path in files for name in series_in(path))
    assert held == Counter(list(series))
    manifest = json.loads((out / "manifest.json").read_text())["series"]
    assert sorted(manifest) == sorted(series)
    assert all(name in series_in(out / "blocks" / entry["file"]) for name, entry in manifest.items())
    landed = {path for path in landings.renamed if path.parent == out / "blocks" and not path.name.startswith(".")}
    assert landed == files and interrupted <= files
    assert all(landings.renamed[path] == 1 and not landings.written[path] for path in files)

    results = movari_native.read_results(out)
    assert list(results) == list(series)
    decompose = many_series.decomposer("ssa", PERIOD, 3 * PERIOD, 8)
    for name, y in series.items():
        got, want = results[name], decompose(y)
        assert np.asarray(got.observed).tobytes() == y.tobytes(), name
        for part, key in [("trend", "trend"), ("season", "season"), ("resid", "residual")]:
            value = np.asarray(getattr(got, part))
            assert value.dtype == want[key].dtype and value.tobytes() == want[key].tobytes(), (name, part)
