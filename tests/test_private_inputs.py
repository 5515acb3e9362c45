"""No Python code run during a call can reach the memory a kernel reads.

A signal handler runs at the transforms' polls, and a later argument's
conversion (its __index__) runs after the earlier arrays are converted. Each
case runs in a child process, where such code frees, rewrites or retypes an
argument in the middle of the call; the call must not crash and must return
(or raise) what it does for an untouched copy of its arguments as the kernel
finds them.
"""

import os
import subprocess
import sys

import pytest

from tests.conftest import SLOW, tiered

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


# A replacement of numpy.linalg.svd keeps NumPy's factors, and a signal handler
# resizes them (with no reference check) again and again while the module
# reconstructs the components from them.
KEPT_FACTORS = """
import signal
real = np.linalg.svd
y = {y}
expected = ({call})(y)
kept, ran = [], []
def keeping(a, full_matrices=True):
    factors = real(a, full_matrices=full_matrices)
    kept.extend((f, f.size) for f in factors)
    signal.setitimer(signal.ITIMER_REAL, 0.001)
    return factors
def handler(signum, frame):
    ran.append(1)
    for f, size in kept:
        f.resize(size * 4 if f.size == size else size, refcheck=False)
    np.full(10**5, 7.0)
    signal.setitimer(signal.ITIMER_REAL, 0.02)  # again, once this run has ended
signal.signal(signal.SIGALRM, handler)
np.linalg.svd = keeping
got = ({call})(y)
signal.setitimer(signal.ITIMER_REAL, 0)
assert len(ran) >= 2, "the handler did not run during the call"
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
    "ssa, kept SVD factors resized": KEPT_FACTORS.format(
        y="np.random.default_rng(0).standard_normal(3000)", call="lambda y: mn.ssa_decompose(y, 500, 500)"),
    "mssa, kept SVD factors resized": KEPT_FACTORS.format(
        y="np.random.default_rng(0).standard_normal((1500, 2))", call="lambda y: mn.mssa_decompose(y, 250, 500)"),
}

SAME = """
def same(a, b):
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        # The binding's TypeError ends with the repr of the arguments it was given.
        return type(a) is type(b) and str(a).split("Invoked with")[0] == str(b).split("Invoked with")[0]
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b, equal_nan=True)
    return a == b
print("same" if same(got, expected) else "different")
"""


def run_child(code):
    # One BLAS thread: the exact solver's SVD would otherwise wait for cores the other tests hold.
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    child = subprocess.run([sys.executable, "-c", "import numpy as np\nimport _movari_native as mn\n" + code + SAME],
                           capture_output=True, text=True, timeout=120, env=env)
    if child.stdout.split() == ["unsupported"]:
        pytest.skip("this NumPy cannot change an array's dtype in place")
    assert (child.returncode, child.stdout.split()) == (0, ["same"]), child.stderr


@pytest.mark.parametrize("case", tiered(CASES, set(CASES) - {"view of a subclass"}))
def test_python_code_during_a_call_cannot_reach_its_inputs(case):
    run_child(CASES[case])


# A later argument's conversion changes the dtype of an array argument in place (the
# caller's own array, which the binding reads without a copy): an array of doubles becomes
# one of eight times as many bytes (int8), or of byte-swapped doubles. The call must read
# the array as it is then, giving what it gives for a copy of it (the spectrum of the inverse
# transform is copied as it is converted, so it is read as passed). An argument converted last
# (the window of the forward transform) has no later conversion to change it.
RETYPED = """
import sys, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # assigning a dtype
try:
    np.zeros(2).dtype = np.int8
except (AttributeError, TypeError):
    print("unsupported")
    sys.exit()
rng = np.random.default_rng(0)
x = np.sin(np.arange(600) / 5.0) + 0.1 * rng.standard_normal(600)
Z = mn.gabor_stft_rfft(x, 64, 16, 64, np.hanning(64))
args = dict({args})
class Hook:
    def __init__(self, value):
        self.value = value
    def __index__(self):
        array.dtype = new_dtype
        return self.value
def outcome(call):
    try:
        return call()
    except Exception as e:
        return e
got, expected = [], []
for new_dtype in [np.int8, args[{array!r}].dtype.newbyteorder(">")]:
    array = args[{array!r}].copy()
    got.append(outcome(lambda: mn.{function}(**{{**args, {array!r}: array, {hooked!r}: Hook(args[{hooked!r}])}})))
    # The array as retyped, unless the binding had already copied it, as it copies the spectrum.
    expected.append(outcome(lambda: mn.{function}(**{{**args, {array!r}: array.copy() if {read_late} else args[{array!r}]}})))
"""

CLUSTER_ARGS = ("x=x, centroids=rng.standard_normal((3, 3)).astype(np.float32), "
                "mu=np.array([-1.0, 0.1, 0.5], np.float32), sigma=np.array([2.0, 0.25, 1.5], np.float32), win_len=64, hop=16, n_fft=64, window=np.hanning(64), "
                "use_log_amp=True, max_clusters=2")
# function: (arguments, [(array argument, the later argument whose conversion retypes it)])
RETYPED_CASES = {
    "ssa_decompose": ("y=x, window=20, rank=4", [("y", "window")]),
    "mssa_decompose": ("y=rng.standard_normal((500, 3)), window=20, rank=4", [("y", "window")]),
    "std_decompose": ("y=x, variant='STD', max_period_search=24", [("y", "max_period_search")]),
    "ma_baseline_decompose": ("y=x, trend_window=13, season_period=12", [("y", "trend_window")]),
    "vmd_decompose": ("y=x, alpha=2000.0, tau=0.0, K=2, DC=0, init=1, tol=1e-7", [("y", "K")]),
    "gabor_stft_rfft": ("x=x, win_len=64, hop=16, n_fft=64, window=np.hanning(64)", [("x", "win_len")]),
    "gabor_istft_rfft": ("Z=Z, win_len=64, hop=16, n_fft=64, window=np.hanning(64), length=600",
                         [("Z", "win_len"), ("window", "length")]),
    "gabor_cluster_decompose": (CLUSTER_ARGS, [(a, "win_len") for a in ("x", "centroids", "mu", "sigma")]
                                + [("window", "max_clusters")]),
}
RETYPED_PARAMS = [
    pytest.param(function, array, hooked, id=f"{function}-{array}",
                 marks=() if function == "mssa_decompose" else SLOW)
    for function, (_, pairs) in RETYPED_CASES.items() for array, hooked in pairs
]


@pytest.mark.parametrize("function, array, hooked", RETYPED_PARAMS)
def test_an_array_retyped_after_its_conversion_is_read_as_it_is(function, array, hooked):
    run_child(RETYPED.format(args=RETYPED_CASES[function][0], function=function, array=array, hooked=hooked,
                             read_late=array != "Z"))
