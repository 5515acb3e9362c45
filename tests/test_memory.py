"""Out-of-memory failures say what could not be allocated and how much.

Each call runs in a child interpreter whose address space is capped a given
number of MiB above what it holds once NumPy and the module are imported, so
that "not enough memory" is the same on every machine and nothing large is
ever touched. The C++ allocations fail by throwing std::bad_alloc, hence the
marker; NumPy's own messages pass through unchanged.
"""

import json
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from tests.conftest import tiered

pytestmark = [
    pytest.mark.allocation_failure,
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the address-space cap is Linux's"),
]

CHILD = """
import json, resource, sys
import numpy as np
import _movari_native as native

def address_space():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))

call = eval("lambda: " + sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (address_space() + int(sys.argv[2]) * 2**20, resource.RLIM_INFINITY))
try:
    call()
    print(json.dumps(["no error", ""]))
except MemoryError as e:
    print(json.dumps(["MemoryError", str(e)]))
"""

TWO_FREQUENCIES = "np.sin(np.arange({n}) / 5.0) + np.sin(np.arange({n}) / 2.0)"
CLUSTER_MODEL = "np.zeros((1, 3), np.float32), np.zeros(3, np.float32), np.ones(3, np.float32)"

# (call, MiB the child may add, the message). Bytes are checked against the
# shape: 10^5 x 99001 float64 is 73.8 GiB.
CASES = {
    "trajectory matrix of a panel": (
        "native.mssa_decompose(np.zeros((10**5, 100)), 1000, 3)", 256,
        "Unable to allocate 73.8 GiB for the trajectory matrix (100000 x 99001 float64)"),
    "trajectory matrix of a series": (
        "native.ssa_decompose(np.zeros(10**6), 500000, 3, speed_mode='fast')", 256,
        "Unable to allocate 1.82 TiB for the trajectory matrix (500000 x 500001 float64)"),
    # The panel, the 16 x 249999 matrix and the start vector (63 MiB) fit; one
    # mode more (15.3 MiB) does not.
    "modes of a panel": (
        "native.mssa_decompose(np.ones((250000, 8)), 2, 1, fs=0.0, speed_mode='fast')", 70,
        "Unable to allocate 15.3 MiB for the modes (1 x 250000 x 8 float64)"),
    "mode spectra": (
        "native.vmd_decompose(np.arange(4.0), 2000.0, 0.0, 2**31 - 1, 0, 1, 1e-7)", 256,
        "Unable to allocate 128 GiB for the real parts of the mode spectra (2147483647 x 8 float64)"),
    "spectrum of the clusters": (
        f"native.gabor_cluster_decompose(np.zeros(10**6), {CLUSTER_MODEL}, 1, 1, 2**30, np.ones(1), False)", 256,
        "Unable to allocate 3.81 PiB for the spectrum (1000000 x 536870913 complex64)"),
    # 20 x 49981 doubles: 7.63 MiB. The matrix and NumPy's factors fit in three times
    # that, its working memory does not; NumPy reports that without a message.
    "working memory of NumPy's SVD": (
        f"native.ssa_decompose({TWO_FREQUENCIES.format(n=50000)}, 20, 3)", 23,
        "Unable to allocate at least 7.63 MiB for the SVD of the trajectory matrix (20 x 49981 float64)"),
    # The 64 MiB result fits; the transform's own buffers do not.
    "working memory of a call": (
        "native.gabor_stft_rfft(np.zeros(1), 1, 1, 2**24, np.ones(1))", 160,
        "Unable to allocate the working memory of gabor_stft_rfft"),
    "NumPy's own result": (
        "native.gabor_stft_rfft(np.zeros(10**6), 1, 1, 2**30, np.ones(1))", 256,
        "Unable to allocate 3.81 PiB for an array with shape (1000000, 536870913) and data type complex64"),
}


def run_capped(call, mib):
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}  # one thread: a fixed BLAS footprint under the cap
    out = subprocess.run([sys.executable, "-c", CHILD, call, str(mib)], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.splitlines()[-1])


UNITS = {"bytes": 1, "KiB": 2**10, "MiB": 2**20, "GiB": 2**30, "TiB": 2**40, "PiB": 2**50, "EiB": 2**60}


def figure_fits_shape(message):
    """The figure, to its three digits, is the byte size of the shape named in parentheses."""
    found = re.fullmatch(r"Unable to allocate (?:at least )?([\d.]+) (\w+) for .+ \(([\d x]+) (\w+)\)", message)
    figure, unit, shape, dtype = found.groups()
    nbytes = np.dtype(dtype).itemsize * math.prod(int(e) for e in shape.split(" x "))
    return float(figure) < 1000 and abs(float(figure) * UNITS[unit] - nbytes) <= 0.005 * nbytes


@pytest.mark.parametrize("case", tiered(CASES, set(CASES) - {"NumPy's own result"}))
def test_memory_error_names_the_block_and_its_size(case):
    call, mib, message = CASES[case]
    if case == "working memory of NumPy's SVD" and np.lib.NumpyVersion(np.__version__) < "2.0.0":
        pytest.skip("NumPy 1.x's SVD of this matrix needs no more than the cap allows")
    assert run_capped(call, mib) == ["MemoryError", message]
    if " for the " in message and message.endswith(")"):  # the module's own, with a shape
        assert figure_fits_shape(message)
