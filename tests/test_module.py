"""Module-level facts and the argument conversion rules of the bindings."""

import decimal
import importlib
import re
import subprocess
import sys

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import cast_message

TABLE_ORDER = [
    "ssa_decompose",
    "std_decompose",
    "ma_baseline_decompose",
    "mssa_decompose",
    "vmd_decompose",
    "gabor_stft_rfft",
    "gabor_istft_rfft",
    "gabor_cluster_decompose",
]

def test_docstring():
    assert native.__doc__ == "Native C++ kernels for Movari."


def test_public_attributes_are_functions_of_the_table():
    public = [name for name in vars(native) if not name.startswith("__")]
    assert public, "no function is bound"
    # Defined in table order, and nothing else besides the functions.
    assert public == [name for name in TABLE_ORDER if name in public]
    assert all(callable(getattr(native, name)) for name in public)


def test_second_import_returns_the_same_module():
    first = native
    function = first.ma_baseline_decompose
    saved = sys.modules.pop("_movari_native")
    try:
        again = importlib.import_module("_movari_native")
    finally:
        sys.modules["_movari_native"] = saved
    assert again is first
    assert again.ma_baseline_decompose is function


SUBINTERPRETER_IMPORT = """
import sys
try:
    from concurrent import interpreters  # 3.14
except ImportError:
    interpreters = None
if interpreters is not None:
    interp = interpreters.create()
    try:
        interp.exec("import _movari_native")
    except interpreters.ExecutionFailed as exc:
        print(exc)
    sys.exit(0)
try:
    import _interpreters as low  # 3.13
except ImportError:
    import _xxsubinterpreters as low  # 3.12
iid = low.create()
try:
    failure = low.run_string(iid, "import _movari_native")
    print("" if failure is None else failure.msg)
except Exception as exc:  # 3.12 raises the subinterpreter's error
    print(exc)
"""


@pytest.mark.skipif(sys.version_info < (3, 12), reason="modules declare subinterpreter support from 3.12 on")
def test_import_in_subinterpreter_fails():
    # In a child process: a faulty subinterpreter import must not take the test run with it.
    out = subprocess.run([sys.executable, "-c", SUBINTERPRETER_IMPORT], capture_output=True, text=True,
                         timeout=120, check=True).stdout
    assert "does not support loading in subinterpreters" in out


def test_signature_lists_names_defaults_and_types():
    doc = native.ma_baseline_decompose.__doc__
    assert doc.startswith(
        "ma_baseline_decompose(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], "
        "trend_window: typing.SupportsInt | typing.SupportsIndex, season_period: object = None) -> dict"
    )


F64 = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"
F32 = "typing.Annotated[numpy.typing.ArrayLike, numpy.float32]"
C64 = "typing.Annotated[numpy.typing.ArrayLike, numpy.complex64]"
INT = "typing.SupportsInt | typing.SupportsIndex"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
INTS = f"collections.abc.Sequence[{INT}]"
SUBSPACE_ARGS = (
    f"y: {F64}, window: {INT}, rank: {INT}, trend_components: {INTS} = [], season_components: {INTS} = [], "
    f"fs: {FLOAT} = 1.0, primary_period: object = None, season_freq_tol_ratio: {FLOAT} = 0.25, "
    f"trend_freq_threshold: object = None, speed_mode: str = 'exact', power_iterations: {INT} = 12, "
    f"seed: {INT} = 42"
)
SIGNATURES = {
    "ssa_decompose": f"({SUBSPACE_ARGS}) -> dict",
    "std_decompose": f"(y: {F64}, period: object = None, variant: str = 'STD', max_period_search: {INT} = 128, "
                     f"eps: {FLOAT} = 1e-12) -> dict",
    "ma_baseline_decompose": f"(y: {F64}, trend_window: {INT}, season_period: object = None) -> dict",
    "mssa_decompose": f"({SUBSPACE_ARGS}) -> dict",
    "vmd_decompose": f"(y: {F64}, alpha: {FLOAT}, tau: {FLOAT}, K: {INT}, DC: {INT}, init: {INT}, tol: {FLOAT}, "
                     f"max_iter: {INT} = 500, seed: {INT} = 42) -> dict",
    "gabor_stft_rfft": f"(x: {F64}, win_len: {INT}, hop: {INT}, n_fft: {INT}, window: {F64}) "
                       "-> numpy.typing.NDArray[numpy.complex64]",
    "gabor_istft_rfft": f"(Z: {C64}, win_len: {INT}, hop: {INT}, n_fft: {INT}, window: {F64}, length: {INT}) "
                        "-> numpy.typing.NDArray[numpy.float64]",
    "gabor_cluster_decompose": f"(x: {F64}, centroids: {F32}, mu: {F32}, sigma: {F32}, win_len: {INT}, hop: {INT}, "
                               f"n_fft: {INT}, window: {F64}, use_log_amp: bool, max_clusters: {INT} = -1, "
                               f"trend_freq_thr: {FLOAT} = 0.08) -> dict",
}


@pytest.mark.parametrize("name", TABLE_ORDER)
def test_every_function_is_documented_by_its_signature_alone(name):
    # No docstring of its own: the generated signature is the whole text.
    assert getattr(native, name).__doc__.strip() == name + SIGNATURES[name]


# ---- argument conversion, shown on ma_baseline_decompose ----

SERIES = np.arange(7.0)


@pytest.mark.parametrize(
    "value, expected_window",
    [(3, 3), (np.int64(3), 3), (np.int32(5), 5), (True, 1), (decimal.Decimal("3.7"), 3)],
    ids=["int", "numpy-int64", "numpy-int32", "bool", "decimal-truncated"],
)
def test_int_parameter_accepts_integers(value, expected_window):
    r = native.ma_baseline_decompose(SERIES, value)
    assert r["meta"]["params"]["trend_window"] == expected_window


@pytest.mark.parametrize(
    "value",
    [3.0, np.float64(3.0), None, "3", 2**31, -(2**31) - 1],
    ids=["float", "numpy-float64", "none", "str", "above-int32", "below-int32"],
)
def test_int_parameter_refuses_non_integers_and_out_of_range(value):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        native.ma_baseline_decompose(SERIES, value)


@pytest.mark.parametrize("value, expected_window", [(2**31 - 1, 2**31 - 1), (-(2**31), 1)], ids=["max", "min"])
def test_int32_limits_are_accepted(value, expected_window):
    r = native.ma_baseline_decompose(SERIES, value)
    assert r["meta"]["params"]["trend_window"] == expected_window
    # A window wider than the series averages all of it, divided by the full width.
    trend = np.full(len(SERIES), SERIES.sum() / expected_window) if expected_window > 1 else SERIES
    np.testing.assert_array_equal(r["trend"], trend)


@pytest.mark.filterwarnings("ignore:Casting complex values to real")
@pytest.mark.parametrize(
    "y",
    [[1.0, 2.0, 3.0], (1, 2, 3), np.array([1, 2, 3], dtype=np.int32), np.array([1, 2, 3], dtype=np.float32),
     np.arange(6.0)[::2], np.array([1 + 2j, 2, 3])],
    ids=["list", "tuple", "int32-array", "float32-array", "strided", "complex-cast"],
)
def test_array_parameter_converts_any_numeric_sequence(y):
    r = native.ma_baseline_decompose(y, 1)
    np.testing.assert_array_equal(r["trend"], np.real(np.asarray(y)).astype(np.float64))


def test_keywords_and_missing_arguments():
    r = native.ma_baseline_decompose(y=SERIES, trend_window=3, season_period=2)
    assert r["meta"]["params"] == {"trend_window": 3, "season_period": 2}
    with pytest.raises(TypeError, match="incompatible function arguments"):
        native.ma_baseline_decompose(SERIES)
    with pytest.raises(TypeError):
        native.ma_baseline_decompose(SERIES, 3, window=3)
    with pytest.raises(TypeError):
        native.ma_baseline_decompose(SERIES, 3, trend_window=3)


def test_unconvertible_array_is_a_type_error():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        native.ma_baseline_decompose(["a", "b"], 3)


@pytest.mark.parametrize(
    "y", [None, 1.5, np.ones((5, 1)), np.ones((1, 5)), np.ones((2, 2, 2))],
    ids=["none", "scalar", "column", "row", "3d"],
)
def test_non_1d_input_is_refused_by_the_kernel(y):
    with pytest.raises(ValueError, match=re.escape("Input series must be a 1D float64 array.")):
        native.ma_baseline_decompose(y, 3)


@pytest.mark.parametrize(
    "period, type_text",
    [(2.0, "<class 'float'>"), (np.float64(2.0), "<class 'numpy.float64'>"), ("2", "<class 'str'>"),
     (2**31, "<class 'int'>"), ([2], "<class 'list'>")],
    ids=["float", "numpy-float64", "str", "above-int32", "list"],
)
def test_optional_int_cast_failure_is_runtime_error(period, type_text):
    with pytest.raises(RuntimeError) as info:
        native.ma_baseline_decompose(SERIES, 3, period)
    assert str(info.value) == cast_message(type_text)


def test_results_are_new_arrays_that_own_their_memory():
    y = np.linspace(0.0, 1.0, 12)
    before = y.copy()
    r = native.ma_baseline_decompose(y, 1, 3)
    np.testing.assert_array_equal(y, before)
    arrays = [r["trend"], r["season"], r["residual"]]
    for a in arrays:
        assert type(a) is np.ndarray and a.dtype == np.float64
        assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata
        assert not np.shares_memory(a, y)
    for i, a in enumerate(arrays):
        for b in arrays[i + 1:]:
            assert not np.shares_memory(a, b)
    # Window 1 gives a trend equal to y, still in memory of its own.
    np.testing.assert_array_equal(r["trend"], y)
    r["trend"][0] = 99.0
    assert y[0] == before[0]
