"""Builds the probes (tests/chirp_probe.cpp, tests/screen_probe.cpp) and runs chirp_frames on its own,
outside the module."""

import fcntl
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]


def build_probe(directory=ROOT / "build" / "chirp_probe", target="chirp_probe"):
    """Builds a probe (chirp_probe, or screen_probe for tests/screen_probe.cpp) into directory as
    the CMake target of that name, with the numeric library's sources and flags; returns its path.
    The build is kept between runs, so CMake rebuilds only what changed (the configuration is
    renewed each time, quickly once cached, so that a target added since is known), and test
    processes that ask at once take turns: the first builds, the others find it built."""
    cmake = shutil.which("cmake")
    assert cmake is not None, "the probe is built with CMake, as the module is"
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    with open(directory / "build.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run([cmake, "-S", str(ROOT), "-B", str(directory), "-DCMAKE_BUILD_TYPE=Release",
                        "-DMOVARI_BUILD_PROBES=ON", "-DMOVARI_BUILD_TESTS=OFF", "-DMOVARI_PYTHON_MODULE=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([cmake, "--build", str(directory), "--target", target, "-j", str(os.cpu_count() or 1)],
                       check=True, stdout=subprocess.DEVNULL)
    return directory / target


def run_probe(exe, x, win_len, hop, n_fft, window):
    """(rows, recomputed values, all values, frames left to the direct transform) of chirp_frames."""
    x = np.ascontiguousarray(x, dtype=np.float64)
    header = np.array([win_len, hop, n_fft, len(x)], dtype=np.int64)
    data = header.tobytes() + x.tobytes() + np.ascontiguousarray(window, dtype=np.float64).tobytes()
    with tempfile.TemporaryDirectory() as scratch:
        rows_file = Path(scratch) / "rows"
        out = subprocess.run([str(exe), str(rows_file)], input=data, capture_output=True, check=True).stdout.split()
        n_frames = 1 if len(x) < win_len else (len(x) - win_len) // hop + 1
        rows = np.fromfile(rows_file, dtype=np.complex64).reshape(n_frames, n_fft // 2 + 1)
    return rows, int(out[0]), int(out[1]), [int(f) for f in out[2:]]
