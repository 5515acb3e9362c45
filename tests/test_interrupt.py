"""Ctrl-C stops a long call: SIGINT sent to a child process two seconds into a
call that would run for hours ends it with KeyboardInterrupt within half a
second, and the interpreter goes on working. The moving average cannot run
for hours in any memory, so its child repeats a call of about half a second:
a signal seen only when a call ends would often come too late."""

import os
import select
import signal
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.timed

CHILD = """
import signal
import sys
import numpy as np
import _movari_native as native

# As in an interactive interpreter, even when this one was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)

n = 200_000
impulse = np.zeros(n)
impulse[0] = 1.0  # every bin equally strong: the period search evaluates them all
def repeated(function, *args):
    while True:
        function(*args)


calls = {
    "vmd": lambda: native.vmd_decompose(np.sin(np.arange(n) / 7.0), 2000.0, 0.0, 3, 0, 1, 0.0, 2**31 - 1),
    "std period": lambda: native.std_decompose(impulse),
    "stft direct": lambda: native.gabor_stft_rfft(np.ones(30_001), 20_001, 1, 20_001, np.ones(20_001)),
    "ssa fast": lambda: native.ssa_decompose(np.sin(np.arange(2000) / 5.0), 500, 2, speed_mode="fast",
                                             power_iterations=2**31 - 1),
    "cluster labelling": lambda: native.gabor_cluster_decompose(
        np.sin(np.arange(100_000) / 5.0), np.zeros((20_000, 3), np.float32), np.zeros(3, np.float32),
        np.ones(3, np.float32), 256, 16, 256, np.hanning(256), True),
    "ma baseline": lambda: repeated(native.ma_baseline_decompose, np.ones(40_000_000), 13, 12),
}
call = calls[sys.argv[1]]
print("ready", flush=True)
try:
    call()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    print("usable" if native.ma_baseline_decompose([1.0, 2.0, 3.0], 1)["trend"].size == 3 else "broken", flush=True)
"""

CASES = ["vmd", "std period", "stft direct", "ssa fast", "cluster labelling", "ma baseline"]


def start(case):
    return subprocess.Popen([sys.executable, "-c", CHILD, case], stdout=subprocess.PIPE, text=True, bufsize=1)


def read_line(child, timeout=10.0):
    """The child's next output line, or "" if none comes within timeout seconds."""
    ready, _, _ = select.select([child.stdout], [], [], timeout)
    return child.stdout.readline().strip() if ready else ""


def interrupt(cases):
    """{case: (the child's answer to SIGINT, its delay in seconds)}, the children of the cases run at once."""
    children = {case: start(case) for case in cases}
    try:
        for child in children.values():
            assert read_line(child, 60.0) == "ready"
        time.sleep(2.0)
        delays = {}
        for case, child in children.items():
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = read_line(child)
            delays[case] = (line, time.monotonic() - sent)
        for case, child in children.items():
            if delays[case][0] == "interrupted":
                assert child.wait(timeout=10) == 0
                assert child.stdout.read().split() == ["usable"]
        return delays
    finally:
        for child in children.values():
            if child.poll() is None:
                child.kill()
                child.wait()


def test_sigint_stops_long_calls_within_half_a_second():
    # No more children at once than cores: a child waiting for a core would
    # answer late through no fault of its own.
    at_once = max(1, len(os.sched_getaffinity(0)))
    delays = {}
    for first in range(0, len(CASES), at_once):
        delays.update(interrupt(CASES[first:first + at_once]))
    outcome = {case: (line, delay <= 0.5) for case, (line, delay) in delays.items()}
    assert outcome == {case: ("interrupted", True) for case in CASES}, delays
