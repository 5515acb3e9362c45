"""A time limit per series on Dask workers: the series is abandoned and its worker replaced.

The module holds the interpreter lock for the whole of a call, so nothing in
the worker process can act while a call runs, not even its own event loop.
The worker's nanny, another process beside it, can: before each series the
worker writes the series' key and its start on the monotonic clock (one
clock for every process of a host) into a small file named after its process
id; the nanny's `Watchdog` reads it a few times a second and, when a series
has run longer than the limit, records it in the scheduler's event log under
`topic` and then kills the worker, which the nanny starts again. The
scheduler gives the worker's task to another worker; `abandoned` tells that
task, from the event log, which series to skip.
"""

from __future__ import annotations

import atexit
import mmap
import os
import signal
import struct
import tempfile
import time
from pathlib import Path
from typing import Any

from distributed import NannyPlugin

HEADER = struct.Struct("<dI")  # start (0 when idle), length of the key
SIZE = 4096
NAME_BYTES = SIZE - HEADER.size


def watch_path(pid: int) -> Path:
    return Path(tempfile.gettempdir()) / f"movari-many-series-{pid}.watch"


class Marker:
    """The worker's side: which series (by key) runs since when, in the watch file of this process."""

    def __init__(self) -> None:
        self.pid = os.getpid()
        path = watch_path(self.pid)
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
        atexit.register(path.unlink, missing_ok=True)
        try:
            os.ftruncate(fd, SIZE)
            self.map = mmap.mmap(fd, SIZE)
        finally:
            os.close(fd)

    def start(self, key: str) -> None:
        encoded = key.encode()[:NAME_BYTES]
        self.map[HEADER.size:HEADER.size + len(encoded)] = encoded
        # The start goes in last: the nanny never sees a start before its key.
        self.map[:HEADER.size] = HEADER.pack(time.monotonic(), len(encoded))

    def stop(self) -> None:
        self.map[:HEADER.size] = HEADER.pack(0.0, 0)


_marker: Marker | None = None


def marker() -> Marker:
    """The marker of this process, made on first use (a forked worker makes its own)."""
    global _marker
    if _marker is None or _marker.pid != os.getpid():
        _marker = Marker()
    return _marker


def overdue(pid: int, limit: float) -> tuple[str, float] | None:
    """(series key, seconds it has run) when the process `pid` runs a series longer than `limit`, else None."""
    try:
        data = watch_path(pid).read_bytes()
    except OSError:
        return None
    if len(data) < SIZE:
        return None
    start, length = HEADER.unpack_from(data)
    ran = time.monotonic() - start
    if start <= 0 or ran <= limit:
        return None
    return data[HEADER.size:HEADER.size + length].decode("utf-8", "replace"), ran


class Watchdog(NannyPlugin):
    """A nanny plugin that kills its worker when a series runs longer than `limit` seconds."""

    def __init__(self, limit: float, topic: str) -> None:
        self.limit, self.topic = limit, topic
        self.callback: Any = None

    def setup(self, nanny: Any) -> None:
        from tornado.ioloop import PeriodicCallback

        async def check() -> None:
            pid = nanny.pid
            found = overdue(pid, self.limit) if pid else None
            if found is None:
                return
            key, ran = found
            # The event is in the scheduler's log before the worker is gone,
            # so the task's next run on another worker skips the series.
            await nanny.scheduler.log_event(topic=self.topic, msg={"series": key, "seconds": ran})
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            watch_path(pid).unlink(missing_ok=True)

        self.callback = PeriodicCallback(check, 1000 * min(1.0, max(0.05, self.limit / 4)))
        self.callback.start()

    def teardown(self, nanny: Any) -> None:
        if self.callback is not None:
            self.callback.stop()
        if nanny.pid:
            watch_path(nanny.pid).unlink(missing_ok=True)


def abandoned(topic: str) -> set[str]:
    """The keys of the series the watchdogs abandoned in this run, from the scheduler's event log (on a worker)."""
    from distributed import get_client

    return {msg["series"] for _, msg in get_client().get_events(topic)}
