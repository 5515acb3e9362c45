"""Hostile calls to the eight functions, and the contract every call keeps.

Shared by the property tests and the longer fuzz campaign (tools/fuzz.py).
`plain_calls(name)` draws a whole call whose array arguments are contiguous,
aligned, native arrays of the element type the binding converts to, with
hostile sizes and values and extreme integer settings; `hostile_calls(name)`
then passes each array in another dtype or memory layout. Settings that make
a call run long or allocate much (iteration counts, transform and result
lengths, mode counts) keep their extremes on the side that is refused or
clamped, so every call is fast.

`check_call` runs a call and checks what the module promises for any
argument: only the allowed exception classes escape, inputs are unchanged,
every returned array is new and owns its memory, and the parts add up to the
input by the formula that defines each residual.
"""

import math
import warnings
from dataclasses import dataclass
from fractions import Fraction

import numpy as np
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _movari_native as native

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
UINT_MAX = 2**32 - 1

# The kernels' own errors, the binding library's, and NumPy's (its conversion
# and linear-algebra errors are subclasses of these).
ALLOWED_ERRORS = (ValueError, TypeError, RuntimeError, MemoryError)

COMPLEX_WARNING = getattr(np, "exceptions", np).ComplexWarning

F64, F32, C64 = np.dtype(np.float64), np.dtype(np.float32), np.dtype(np.complex64)

# Array arguments of each function and the dtype the binding converts them to.
ARRAY_ARGS = {
    "ssa_decompose": {"y": F64},
    "std_decompose": {"y": F64},
    "ma_baseline_decompose": {"y": F64},
    "mssa_decompose": {"y": F64},
    "vmd_decompose": {"y": F64},
    "gabor_stft_rfft": {"x": F64, "window": F64},
    "gabor_istft_rfft": {"Z": C64, "window": F64},
    "gabor_cluster_decompose": {"x": F64, "centroids": F32, "mu": F32, "sigma": F32, "window": F64},
}
FUNCTIONS = list(ARRAY_ARGS)


class ContractViolation(AssertionError):
    """A call broke the module's promise for arbitrary arguments."""


@dataclass
class Call:
    name: str
    kwargs: dict
    layout: str = "plain"

    def run(self):
        # Complex arrays passed for real arguments lose their imaginary part, and NumPy's
        # transforms of non-finite data warn: both are expected here.
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore", COMPLEX_WARNING)
            return getattr(native, self.name)(**self.kwargs)

    def replace(self, layout, **kwargs):
        return Call(self.name, {**self.kwargs, **kwargs}, layout)

    def _repr_pretty_(self, printer, cycle):
        printer.text(repr(self))

    def __repr__(self):
        return f"{self.name}({', '.join(f'{k}={describe(v)}' for k, v in self.kwargs.items())})  # {self.layout}"


def describe(value):
    """A repr that shows how an array argument is laid out, to reproduce a failure."""
    if not isinstance(value, np.ndarray):
        return repr(value)
    flags = [f for f, on in (("readonly", not value.flags.writeable), ("misaligned", not value.flags.aligned)) if on]
    layout = f"dtype={value.dtype.str!r}, shape={value.shape}, strides={value.strides}"
    return f"array({value.tolist()!r}, {layout}{''.join(', ' + f for f in flags)})"


# ---- values ------------------------------------------------------------------

SPECIAL_DOUBLES = [
    math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -5e-324, 1e-310, 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e300, -1e300, 1e-300, 1.0, -1.0,
]
SPECIAL_SINGLES = [
    math.nan, math.inf, -math.inf, 0.0, -0.0, 1e-45, -1e-45, 1e-40, 1.1754944e-38,
    3.4028235e38, -3.4028235e38, 1e30, 1e-30, 1.0, -1.0,
]


def one_in(n):
    """True about once in n draws; False is the simpler value, which Hypothesis tries first."""
    return st.sampled_from([False] * (n - 1) + [True])


def seldom(common, rare, n=8):
    """`rare` about once in `n` draws, `common` otherwise."""
    return one_in(n).flatmap(lambda r: rare if r else common)


@st.composite
def real_arrays(draw, shape, dtype=F64):
    """An array of one of a few flavours: moderate, sprinkled with specials, wild, constant."""
    specials = SPECIAL_DOUBLES if dtype == F64 else SPECIAL_SINGLES
    width = 64 if dtype == F64 else 32
    flavour = draw(st.sampled_from(["moderate", "sprinkled", "sprinkled", "wild", "constant"]))
    if flavour == "constant":
        return np.full(shape, draw(st.sampled_from([0.0, -0.0, 5.0, specials[7], specials[9], math.nan])), dtype)
    if flavour == "wild":
        return draw(hnp.arrays(dtype, shape, elements=st.floats(width=width)))
    a = draw(hnp.arrays(dtype, shape, elements=st.floats(-100, 100, width=width)))
    if flavour == "sprinkled" and a.size:
        flat = a.reshape(-1)
        for _ in range(draw(st.integers(1, 3))):
            flat[draw(st.integers(0, a.size - 1))] = draw(st.sampled_from(specials))
    return a


@st.composite
def complex_arrays(draw, shape):
    out = np.empty(shape, dtype=C64)
    out.real = draw(real_arrays(shape, F32))
    out.imag = draw(real_arrays(shape, F32))
    return out


def arrays_of(dtype, shape):
    return complex_arrays(shape) if dtype == C64 else real_arrays(shape, dtype)


def lengths(hi, usual=4):
    """Lengths from 0 up: mostly from `usual` (the least most calls accept), often below."""
    return st.one_of(st.integers(usual, hi), st.integers(usual, hi), st.integers(0, usual + 2))


@st.composite
def series(draw, hi=40, dtype=F64):
    """Mostly one-dimensional; seldom a scalar, None or two axes, which the kernels refuse."""
    shape = draw(seldom(lengths(hi).map(lambda n: (n,)), st.sampled_from([(), (3, 1), (1, 5), (0, 0), None])))
    if shape is None:
        return None
    return draw(arrays_of(dtype, shape))


@st.composite
def matrices(draw, rows, cols, dtype, odd_shapes):
    shape = draw(seldom(st.tuples(rows, cols), st.sampled_from(odd_shapes)))
    return draw(arrays_of(dtype, shape))


# ---- scalar settings -----------------------------------------------------------

EXTREMES = (INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX)


def ints(lo, hi, extremes=EXTREMES):
    """A 32-bit setting: a cheap range, and the extremes that are safe to run."""
    return st.one_of(st.integers(lo, hi), st.integers(lo, hi), st.sampled_from(extremes + (np.int64(2), True)))


def near(value, spread=2):
    """Integers around a threshold of the call being drawn."""
    return st.integers(value - spread, value + spread)


def reals(lo, hi):
    """A double setting: a range, the special values, and other objects that convert to a double."""
    others = st.sampled_from([3, True, np.float32(0.5), np.int64(-2), Fraction(1, 3)])
    return st.one_of(st.floats(lo, hi), st.floats(lo, hi), st.sampled_from(SPECIAL_DOUBLES), others)


def optional_number(integral):
    """A None-or-number setting; a float where an integer is read is refused with RuntimeError."""
    numbers = ints(-3, 50) if integral else reals(-5, 50)
    return st.one_of(st.none(), numbers, numbers, st.sampled_from([12.0, math.nan, np.int16(7), Fraction(24, 2)]))


seeds = st.one_of(st.integers(0, UINT_MAX), st.sampled_from([0, UINT_MAX]))
index_lists = st.one_of(
    st.just([]),
    st.just([]),
    st.lists(st.one_of(st.integers(-3, 8), st.sampled_from([INT_MIN, INT_MAX])), max_size=4),
    st.sampled_from([(0, 1), range(2), {0, 2}, np.array([1, 0])]),
)
speed_modes = seldom(st.sampled_from(["exact", "fast"]), st.sampled_from(["Fast", "EXACT", "", "fast ", b"exact"]))

# Objects each kind of parameter refuses (TypeError from the binding, RuntimeError for a
# None-or-number setting that is not a number).
REFUSED = {
    "int": [2**31, -(2**31) - 1, 3.0, "3", None, np.float64(2.0)],
    "unsigned": [-1, 2**32, 3.0],
    "double": ["1.0", None, 1j, [1.0]],
    "str": [None, 3, ["exact"]],
    "bool": [[1], "yes", object()],
    "list": ["01", 3, [1.5], [None], [2**31]],
    "number": ["12", [12], object(), 1j],
}
PARAMETER_KINDS = {
    "int": "trend_window max_period_search window rank power_iterations K DC init max_iter "
           "win_len hop n_fft length max_clusters",
    "unsigned": "seed",
    "double": "eps fs season_freq_tol_ratio alpha tau tol trend_freq_thr",
    "str": "variant speed_mode",
    "bool": "use_log_amp",
    "list": "trend_components season_components",
    "number": "season_period period primary_period trend_freq_threshold",
}
KIND_OF = {name: kind for kind, names in PARAMETER_KINDS.items() for name in names.split()}


@st.composite
def spoil_one_setting(draw, kwargs):
    """Seldom, one scalar setting replaced by an object its parameter refuses."""
    if not draw(one_in(8)):
        return kwargs
    name = draw(st.sampled_from([k for k in kwargs if k in KIND_OF]))
    return {**kwargs, name: draw(st.sampled_from(REFUSED[KIND_OF[name]]))}


# ---- calls of each function ------------------------------------------------------


@st.composite
def _ma_baseline(draw):
    y = draw(series())
    n = len(y) if isinstance(y, np.ndarray) and y.ndim else 0
    return dict(
        y=y,
        trend_window=draw(st.one_of(ints(-3, 45), near(n))),
        season_period=draw(st.one_of(optional_number(True), near(n))),
    )


@st.composite
def _std(draw):
    return dict(
        y=draw(series()),
        period=draw(optional_number(True)),
        variant=draw(st.sampled_from(["STD", "STDR", "std", "sTdR", "STL", "", "STD ", b"STDR", "STDR\0"])),
        max_period_search=draw(ints(-3, 50)),
        eps=draw(reals(-1, 1)),
    )


def _subspace_settings(draw, n):
    return dict(
        window=draw(seldom(st.integers(2, max(2, n - 1)), st.one_of(near(n), ints(-2, 45)), 4)),
        rank=draw(ints(-2, 12)),
        trend_components=draw(index_lists),
        season_components=draw(index_lists),
        fs=draw(reals(-2, 10)),
        primary_period=draw(optional_number(False)),
        season_freq_tol_ratio=draw(reals(-1, 2)),
        trend_freq_threshold=draw(st.one_of(st.none(), reals(-1, 1))),
        speed_mode=draw(speed_modes),
        # Each triplet costs power_iterations matrix products: large counts are the slow case.
        power_iterations=draw(ints(-3, 20, extremes=(INT_MIN, -1, 0, 1, 2))),
        seed=draw(seeds),
    )


@st.composite
def _ssa(draw):
    y = draw(series())
    n = len(y) if isinstance(y, np.ndarray) and y.ndim else 0
    return dict(y=y, **_subspace_settings(draw, n))


@st.composite
def _mssa(draw):
    if draw(one_in(4)):
        y = draw(matrices(st.integers(0, 24), st.integers(0, 4), F64, [(0,), (6,), (5, 2, 2), ()]))
    else:
        y = draw(real_arrays((draw(st.integers(4, 24)), draw(st.integers(2, 4)))))
    n = len(y) if y.ndim else 0
    return dict(y=y, **_subspace_settings(draw, n))


@st.composite
def _vmd(draw):
    return dict(
        y=draw(series()),
        alpha=draw(reals(-10, 1e4)),
        tau=draw(reals(-1, 1)),
        # Memory grows with the mode count and time with max_iter: only the low extremes.
        K=draw(ints(-3, 6, extremes=(INT_MIN, -1, 0, 1))),
        DC=draw(ints(-2, 2)),
        init=draw(ints(-1, 3)),
        tol=draw(st.one_of(reals(0, 1e-3), st.sampled_from([2.0, 4.0, 5.0, 1e-300, 0.0, -1.0]))),
        max_iter=draw(ints(-3, 40, extremes=(INT_MIN, -1, 0, 1, 2))),
        seed=draw(seeds),
    )


@st.composite
def _frame_settings(draw):
    """win_len, hop, n_fft and a window, most often valid. A long valid transform is the
    slow case, so n_fft reaches its upper extreme only beside a window it does not fit."""
    if not draw(one_in(4)):
        win_len = draw(st.integers(1, 16))
        n_fft = draw(st.one_of(st.just(win_len), st.integers(win_len, 40), st.sampled_from([16, 32, 64])))
        n_fft = max(n_fft, win_len)
        hop = draw(st.one_of(st.integers(1, 20), st.sampled_from([INT_MAX - 1, INT_MAX])))
        window = draw(real_arrays((win_len,)))
        return dict(win_len=win_len, hop=hop, n_fft=n_fft, window=window)
    win_len = draw(ints(-2, 16))
    hop = draw(ints(-2, 20))
    n_fft = draw(st.one_of(ints(-2, 40, extremes=(INT_MIN, -1, 0, 1)), st.just(win_len)))
    n = draw(st.integers(0, 17))
    if n_fft > 64 and n == win_len:
        n_fft = win_len
    if win_len > 64 and n != win_len and draw(st.booleans()):
        n_fft = INT_MAX
    window = draw(seldom(real_arrays((n,)), st.sampled_from([None, np.ones((n, 1)), np.ones((1, n))]), 3))
    return dict(win_len=win_len, hop=hop, n_fft=n_fft, window=window)


@st.composite
def _stft(draw):
    frame = draw(_frame_settings())
    return dict(x=draw(series(48)), **frame)


@st.composite
def _istft(draw):
    frame = draw(_frame_settings())
    n_fft = frame["n_fft"]
    bins = int(n_fft) // 2 + 1 if 0 <= n_fft <= 64 else draw(st.integers(0, 4))
    cols = seldom(st.just(bins), st.integers(max(bins - 1, 0), bins + 1), 4)
    Z = draw(matrices(st.integers(0, 6), cols, C64, [(bins,), (1, bins, 1), ()]))
    length = draw(st.one_of(ints(-2, 60, extremes=(INT_MIN, -1, 0, 1, 10_000)), st.integers(0, 60)))
    return dict(Z=Z, **frame, length=length)


@st.composite
def _cluster(draw):
    frame = draw(_frame_settings())
    features = draw(seldom(st.just(3), st.sampled_from([2, 4])))
    return dict(
        x=draw(series(48)),
        centroids=draw(matrices(st.integers(1, 5), st.just(features), F32, [(3,), (0, 3), (1, 3, 1)])),
        mu=draw(seldom(real_arrays((3,), F32), st.sampled_from([np.zeros(2, F32), np.ones((3, 1), F32)]))),
        sigma=draw(seldom(real_arrays((3,), F32), st.sampled_from([np.zeros(3, F32), np.ones(4, F32)]))),
        **{k: frame[k] for k in ("win_len", "hop", "n_fft")},
        window=frame["window"],
        use_log_amp=draw(st.sampled_from([False, True, None, 0, 2, 2.5, np.bool_(True)])),
        max_clusters=draw(ints(-2, 6)),
        trend_freq_thr=draw(reals(-1, 2)),
    )


_DRAW_ARGS = {
    "ssa_decompose": _ssa,
    "std_decompose": _std,
    "ma_baseline_decompose": _ma_baseline,
    "mssa_decompose": _mssa,
    "vmd_decompose": _vmd,
    "gabor_stft_rfft": _stft,
    "gabor_istft_rfft": _istft,
    "gabor_cluster_decompose": _cluster,
}


def plain_calls(name):
    """Calls whose arrays are contiguous, aligned, native arrays of the converted dtype."""
    return _DRAW_ARGS[name]().flatmap(spoil_one_setting).map(lambda kwargs: Call(name, kwargs))


# ---- dtypes and layouts ----------------------------------------------------------


def _copy_into(a, make):
    out = make()
    out[...] = a
    return out


def strided(a):
    """Every other element of a buffer twice as long along each axis, garbage in between."""
    buf = np.full(tuple(2 * s for s in a.shape), 7, dtype=a.dtype)
    view = buf[tuple(slice(None, None, 2) for _ in a.shape)]
    view[...] = a
    return view


def reversed_view(a):
    """Negative strides along every axis; the values read in order are those of `a`."""
    flipped = tuple(slice(None, None, -1) for _ in a.shape)
    return a[flipped].copy()[flipped]


def readonly(a):
    out = a.copy()
    out.flags.writeable = False
    return out


def big_endian(a):
    return a.astype(a.dtype.newbyteorder(">"))


def fortran(a):
    return np.asfortranarray(a)


def misaligned(a):
    """Contiguous, but one byte past an aligned address."""
    buf = bytearray(a.nbytes + 1)
    return _copy_into(a, lambda: np.frombuffer(buf, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape))


def packed_field(a):
    """A field of a packed structured array: one byte past alignment, strided (contiguous when tiny)."""
    packed = np.zeros(a.shape, dtype=np.dtype([("pad", "u1"), ("value", a.dtype)]))
    packed["value"] = a
    return packed["value"]


def wider_dtype(a):
    """The same values in a dtype that holds them exactly, cast back by the binding."""
    return a.astype({F64: np.longdouble, F32: np.float64, C64: np.complex128}[a.dtype])


def object_array(a):
    return a.astype(object)


def nested_list(a):
    return a.tolist()


# Transformations that keep every value, so the results must not change.
LAYOUTS = {
    "strided": strided,
    "reversed": reversed_view,
    "fortran": fortran,
    "readonly": readonly,
    "big_endian": big_endian,
    "wider_dtype": wider_dtype,
    "object": object_array,
    "list": nested_list,
    "misaligned": misaligned,
    "packed_field": packed_field,
}
# Layouts whose data pointer is not aligned to the element type.
MISALIGNED_LAYOUTS = ("misaligned", "packed_field")

# dtypes a caller may pass for an argument converted to float64, float32 or complex64.
CALLER_DTYPES = ["same", "float32", "float16", "longdouble", "int8", "int32", "int64", "uint64", "bool",
                 "complex128", "complex64", "object_float", "object_int"]


@st.composite
def _disguised(draw, a, target):
    """`a` in a caller's dtype and one of the aligned layouts."""
    kind = draw(st.sampled_from(CALLER_DTYPES))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind in ("int8", "int32", "int64", "uint64", "bool", "object_int"):
            ints_dtype = np.dtype("int64" if kind == "object_int" else kind)
            a = draw(hnp.arrays(ints_dtype, a.shape))
            a = a.astype(object) if kind == "object_int" else a
        elif kind.startswith("complex"):
            imag = draw(real_arrays(a.shape, F32))
            a = a.astype(kind) + (1j * imag).astype(kind)
        elif kind == "object_float":
            a = a.astype(object)
        elif kind != "same":
            a = a.astype(kind)
    layout = draw(st.sampled_from(["plain", "strided", "reversed", "fortran", "readonly", "big_endian"]))
    if a.ndim == 0 or (layout == "big_endian" and (a.dtype.itemsize == 1 or a.dtype.kind not in "iufc")):
        layout = "plain"
    return a if layout == "plain" else LAYOUTS[layout](a)


@st.composite
def _hostile(draw, call):
    kwargs = {
        arg: draw(_disguised(value, target))
        for arg, target in ARRAY_ARGS[call.name].items()
        if isinstance((value := call.kwargs[arg]), np.ndarray)
    }
    return call.replace("hostile dtypes and layouts", **kwargs)


def hostile_calls(name):
    """Calls with each array argument in a caller's dtype and an aligned layout."""
    return plain_calls(name).flatmap(_hostile)


# ---- the contract ----------------------------------------------------------------


def converted(value, dtype):
    """The array the kernel sees: NumPy's forced cast to a contiguous array of `dtype`."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.array(value, dtype=dtype, order="C")


def same_bits(a, b):
    """Equal dtype, shape and bits, except that any NaN matches any NaN."""
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind == "c":
        return same_bits(a.real, b.real) and same_bits(a.imag, b.imag)
    if a.dtype.kind != "f":
        return np.array_equal(a, b)
    bits = np.dtype(f"u{a.dtype.itemsize}")
    return bool(np.all((a.view(bits) == b.view(bits)) | (np.isnan(a) & np.isnan(b))))


def same_outcome(a, b):
    """Results equal in structure, types and bits (NaN-aware); errors equal in class and message."""
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        # The binding's TypeError ends with the repr of the arguments it was given.
        return type(a) is type(b) and str(a).split("Invoked with")[0] == str(b).split("Invoked with")[0]
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_outcome(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_outcome(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return same_bits(np.float64(a), np.float64(b))
    if isinstance(a, np.ndarray):
        return same_bits(a, b)
    return a == b


def _snapshot(value):
    if isinstance(value, np.ndarray):
        return (value.dtype, value.shape, value.strides, value.flags.writeable, value.tobytes())
    return repr(value)


def _arrays_in(obj):
    if isinstance(obj, np.ndarray):
        yield obj
    elif isinstance(obj, dict):
        for v in obj.values():
            yield from _arrays_in(v)
    elif isinstance(obj, list):
        for v in obj:
            yield from _arrays_in(v)


def _require(condition, message):
    if not condition:
        raise ContractViolation(message)


def _check_ownership(call, result):
    inputs = [v for v in call.kwargs.values() if isinstance(v, np.ndarray)]
    outputs = list(_arrays_in(result))
    for i, r in enumerate(outputs):
        _require(type(r) is np.ndarray, f"result array of type {type(r)}")
        _require(r.base is None and r.flags.owndata, "a result array does not own its memory")
        _require(r.flags.writeable and r.flags.c_contiguous and r.flags.aligned and r.dtype.isnative,
                 f"a result array is not a writable, aligned, native, row-major array: {r.flags}")
        for a in inputs:
            _require(not np.shares_memory(r, a), "a result array shares memory with an argument")
        for other in outputs[i + 1:]:
            _require(r is not other and not np.shares_memory(r, other), "two result arrays share memory")


def _check_parts(call, r):
    """The identities that define each residual, evaluated here in the same order."""
    name, kw = call.name, call.kwargs
    if name in ("ma_baseline_decompose", "std_decompose", "ssa_decompose", "mssa_decompose"):
        y = converted(kw["y"], F64)
        _require(r["trend"].shape == r["season"].shape == r["residual"].shape == y.shape, "part shapes")
        _require(same_bits(r["residual"], (y - r["trend"]) - r["season"]), "residual != (y - trend) - season")
    if name == "mssa_decompose":
        modes = r["components"]["modes"]
        _require(modes.shape == (len(r["meta"]["singular_values"]),) + y.shape, "modes shape")
    if name == "vmd_decompose":
        n = converted(kw["y"], F64).shape[0]
        kc = max(kw["K"], 1)
        _require(r["modes"].shape == (kc, n - n % 2) and r["omega"].shape == (1, kc), "modes and omega shapes")
        _require(same_bits(r["modes"], r["components"]["modes"]), "the two copies of the modes differ")
        _require(same_bits(r["omega"][0], np.array(r["meta"]["omega"])), "the two copies of omega differ")
        _require(bool(np.all((r["omega"] >= 0.0) & (r["omega"] <= 0.5))), "a centre frequency outside [0, 0.5]")
    if name == "gabor_stft_rfft":
        n = converted(kw["x"], F64).shape[0]
        frames = 1 if n < kw["win_len"] else (n - kw["win_len"]) // kw["hop"] + 1
        _require(r.dtype == C64 and r.shape == (frames, kw["n_fft"] // 2 + 1), "spectrum shape")
    if name == "gabor_istft_rfft":
        _require(r.dtype == F64 and r.shape == (kw["length"],), "series shape")
    if name == "gabor_cluster_decompose":
        _check_cluster_parts(kw, r)


def _check_cluster_parts(kw, r):
    """trend and season sum their components in ascending cluster order, and the residual is
    x minus the sum of all of them, each sum from 0.0 in that order."""
    x = converted(kw["x"], F64)
    centroids, mu, sigma = (converted(kw[k], F32) for k in ("centroids", "mu", "sigma"))
    s1 = sigma[1] if abs(sigma[1]) > np.float32(1e-12) else np.float32(1.0)
    trend, season, total = np.zeros_like(x), np.zeros_like(x), np.zeros_like(x)
    for k in r["meta"]["used_clusters"]:
        comp = r["components"][f"Cluster_{k}"]
        _require(comp.shape == x.shape, "component shape")
        total = total + comp
        cf = float(np.float32(np.float32(s1 * centroids[k, 1]) + mu[1]))
        if float(kw["trend_freq_thr"]) >= cf:
            trend = trend + comp
        else:
            season = season + comp
    _require(list(r["components"]) == [f"Cluster_{k}" for k in r["meta"]["used_clusters"]], "component keys")
    _require(same_bits(r["trend"], trend) and same_bits(r["season"], season), "trend or season is not the sum")
    _require(same_bits(r["residual"], x - total), "residual != x - sum of the components")


def check_call(call):
    """Run `call`, check the contract, and return its result or the allowed error it raised."""
    before = {k: _snapshot(v) for k, v in call.kwargs.items()}
    try:
        outcome = call.run()
    except ALLOWED_ERRORS as exc:
        outcome = exc
    for k, v in call.kwargs.items():
        _require(_snapshot(v) == before[k], f"argument {k} was modified")
    if not isinstance(outcome, BaseException):
        _check_ownership(call, outcome)
        with np.errstate(all="ignore"):
            _check_parts(call, outcome)
    return outcome
