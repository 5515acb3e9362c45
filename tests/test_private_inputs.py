"""No Python code run during a call can reach the memory a kernel reads.

A signal handler runs at the transforms' polls, and a later argument's
conversion (its __index__) runs after the earlier arrays are converted. Each
case runs in a child process, where such code frees or rewrites an argument
in the middle of the call; the call must not crash and must return what it
returns for an untouched copy of its arguments.
"""

import subprocess
import sys

import pytest

from tests.conftest import tiered

ISTFT = """
import signal, time
n_fft = 4096
Z = np.ones((3000, n_fft // 2 + 1), dtype=np.complex64)
Z[:, 5] = 3 - 2j
args = (n_fft, 64, n_fft, np.hanning(n_fft), 3000 * 64 + n_fft)
expected = mn.gabor_istft_rfft(Z.copy(), *args)
ran = []
def handler(signum, frame):
    ran.append(time.perf_counter())
    {action}
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.02)
got = mn.gabor_istft_rfft(Z, *args)
assert ran and ran[0] < time.perf_counter(), "the handler did not run during the call"
"""

# An argument converted after y resizes, with no reference check, the array
# that owns y's memory, and fills the freed memory with other data.
HOOK = """
class Hook:
    def __init__(self, value):
        self.value = value
    def __index__(self):
        owner.resize((1,), refcheck=False)
        np.full(10**6, 7.0)
        return self.value
{setup}
expected = ({call})(y.copy(), {value})
got = ({call})(y, Hook({value}))
"""




CASES = {
    "istft, spectrum freed": ISTFT.format(action="Z.resize((1,), refcheck=False)"),
    "istft, spectrum overwritten": ISTFT.format(action="Z[...] = 0"),
    "view of a subclass": HOOK.format(
        setup="class Sub(np.ndarray): pass\nowner = Sub(shape=(200_000,)); owner[:] = np.sin(np.arange(200_000))\n"
              "y = owner",
        call="lambda y, w: mn.ma_baseline_decompose(y, w, 12)", value=13),
    "slice of an array": HOOK.format(
        setup="owner = np.cos(np.arange(300_000) / 9.0)\ny = owner[1000:]",
        call="lambda y, h: mn.gabor_stft_rfft(y, 256, h, 256, np.hanning(256))", value=64),
}


@pytest.mark.parametrize("case", tiered(CASES, {"istft, spectrum freed", "istft, spectrum overwritten",
                                                "slice of an array"}))
def test_python_code_during_a_call_cannot_reach_its_inputs(case):
    code = "import numpy as np\nimport _movari_native as mn\n" + CASES[case] + """
def same(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=True)
    return a == b
print("same" if same(got, expected) else "different")
"""
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stdout.split()) == (0, ["same"]), child.stderr
