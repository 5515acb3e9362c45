"""Builds and runs tests/chirp_probe.cpp: chirp_frames on its own, outside the module."""

import shutil
import subprocess
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
SOURCES = ["tests/chirp_probe.cpp", "src/gabor/chirp_frames.cpp", "src/gabor/stft_frames.cpp",
           "src/transforms/fft.cpp", "src/transforms/rounding.cpp", "src/transforms/chirp.cpp", "src/core/buffers.cpp"]


def build_probe(directory):
    """Compiles the probe into directory with the module's numeric flags, a source per process;
    returns its path."""
    compiler = shutil.which("c++") or shutil.which("g++")
    assert compiler is not None, "the probe needs the C++ compiler the module is built with"
    directory = Path(directory)
    objects = [directory / (Path(s).stem + ".o") for s in SOURCES]
    jobs = [subprocess.Popen([compiler, "-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math",
                              f"-I{ROOT / 'src'}", "-c", str(ROOT / s), "-o", str(o)])
            for s, o in zip(SOURCES, objects)]
    codes = [job.wait() for job in jobs]
    assert codes == [0] * len(jobs), "the probe does not compile"
    exe = directory / "chirp_probe"
    subprocess.run([compiler, *map(str, objects), "-o", str(exe)], check=True)
    return exe


def run_probe(exe, x, win_len, hop, n_fft, window):
    """(rows, recomputed values, all values, frames left to the direct transform) of chirp_frames."""
    x = np.ascontiguousarray(x, dtype=np.float64)
    header = np.array([win_len, hop, n_fft, len(x)], dtype=np.int64)
    data = header.tobytes() + x.tobytes() + np.ascontiguousarray(window, dtype=np.float64).tobytes()
    rows_file = Path(str(exe) + f".{n_fft}.rows")
    out = subprocess.run([str(exe), str(rows_file)], input=data, capture_output=True, check=True).stdout.split()
    n_frames = 1 if len(x) < win_len else (len(x) - win_len) // hop + 1
    rows = np.fromfile(rows_file, dtype=np.complex64).reshape(n_frames, n_fft // 2 + 1)
    return rows, int(out[0]), int(out[1]), [int(f) for f in out[2:]]
