"""An exception raised by Python code during a call reaches the caller as it was raised.

A signal handler runs at the polls of every long loop, and a replacement of a
NumPy function runs where the module calls NumPy; what they raise is theirs,
never relabelled as a failure of the module (a bare MemoryError included).
"""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import tiered

# Each call runs for hours, or (the moving average, which cannot in any memory) for
# several times as long as the handler needs to run: it runs at the first poll that
# checks for signals, 50 ms into the loop.
CHILD = """
import json, signal, sys
import numpy as np
import _movari_native as native

n = 200_000
impulse = np.zeros(n)
impulse[0] = 1.0
# Each family's function and arguments, made before the handler is set.
calls = {
    "ssa exact": lambda: (native.ssa_decompose, np.random.default_rng(0).standard_normal(3000), 500, 500),
    "ssa fast": lambda: (native.ssa_decompose, np.sin(np.arange(2000) / 5.0), 500, 2, [], [], 1.0, None, 0.25, None,
                         "fast", 2**31 - 1),
    "mssa fast": lambda: (native.mssa_decompose, np.sin(np.arange(4000) / 5.0).reshape(2000, 2), 500, 2, [], [],
                          1.0, None, 0.25, None, "fast", 2**31 - 1),
    "std period": lambda: (native.std_decompose, impulse),
    "vmd": lambda: (native.vmd_decompose, np.sin(np.arange(n) / 7.0), 2000.0, 0.0, 3, 0, 1, 0.0, 2**31 - 1),
    "stft direct": lambda: (native.gabor_stft_rfft, np.ones(30_001), 20_001, 1, 20_001, np.ones(20_001)),
    "istft": lambda: (native.gabor_istft_rfft, np.ones((40_000, 513), np.complex64), 1024, 256, 1024,
                      np.hanning(1024), 40_000 * 256),
    "cluster labelling": lambda: (native.gabor_cluster_decompose, np.sin(np.arange(100_000) / 5.0),
                                  np.zeros((20_000, 3), np.float32), np.zeros(3, np.float32), np.ones(3, np.float32),
                                  256, 16, 256, np.hanning(256), True),
    "ma baseline": lambda: (native.ma_baseline_decompose, np.ones(10_000_000), 13, 12),
}
function, *args = calls[sys.argv[1]]()
class Shortage(MemoryError):
    pass
raised = {"bare": MemoryError(), "with a message": MemoryError("raised by the handler"), "subclass": Shortage()}
seen = {}
for kind, exc in raised.items():
    def handler(signum, frame):
        raise exc
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.01)
    try:
        function(*args)
        seen[kind] = "returned"
    except BaseException as e:
        tb = e.__traceback__
        while tb.tb_next is not None:
            tb = tb.tb_next
        seen[kind] = [e is exc, type(e).__name__, str(e), tb.tb_frame.f_code.co_name]
    signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps(seen))
"""

FAMILIES = ["ssa exact", "ssa fast", "mssa fast", "std period", "vmd", "stft direct", "istft", "cluster labelling",
            "ma baseline"]


@pytest.mark.parametrize("family", tiered(FAMILIES, set(FAMILIES) - {"stft direct"}))
def test_an_exception_of_a_signal_handler_reaches_the_caller_unchanged(family):
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, family], capture_output=True, text=True, timeout=120,
                           env=env)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == {
        "bare": [True, "MemoryError", "", "handler"],
        "with a message": [True, "MemoryError", "raised by the handler", "handler"],
        "subclass": [True, "Shortage", "", "handler"],
    }


class Shortage(MemoryError):
    pass


@pytest.mark.parametrize("exc", [MemoryError(), MemoryError("raised by the replacement"), Shortage()],
                         ids=["bare", "with a message", "subclass"])
@pytest.mark.parametrize("module, name, call", [
    (np.linalg, "svd", lambda: native.ssa_decompose(np.sin(np.arange(60.0)), 10, 3)),
    (np.linalg, "svd", lambda: native.mssa_decompose(np.sin(np.arange(60.0)).reshape(30, 2), 10, 3)),
    (np.fft, "fft", lambda: native.vmd_decompose(np.sin(np.arange(60.0)), 2000.0, 0.0, 2, 0, 1, 1e-7)),
    (np.fft, "ifft", lambda: native.vmd_decompose(np.sin(np.arange(60.0)), 2000.0, 0.0, 2, 0, 1, 1e-7)),
], ids=["ssa-svd", "mssa-svd", "vmd-fft", "vmd-ifft"])
def test_an_exception_of_a_replaced_numpy_function_reaches_the_caller_unchanged(monkeypatch, module, name, call,
                                                                                exc):
    def replacement(*args, **kwargs):
        raise exc

    monkeypatch.setattr(module, name, replacement)
    with pytest.raises(MemoryError) as error:
        call()
    assert error.value is exc and error.traceback[-1].name == "replacement"
