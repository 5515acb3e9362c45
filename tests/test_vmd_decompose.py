"""vmd_decompose: variational mode decomposition on the mirrored one-sided spectrum."""

import math
import re
import sys

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE

EPS = 2.220446049250313e-16
LN_HALF = -0.6931471805599453
INT_MIN = -(2**31)
INT_MAX = 2**31 - 1


# ---- independent model -------------------------------------------------------


def cplx(re, im):
    """Complex array from separate parts (no complex arithmetic involved)."""
    out = np.empty(np.shape(re), dtype=complex)
    out.real = re
    out.imag = im
    return out


def mt19937(seed, count):
    """The first `count` tempered outputs of MT19937 seeded by init_genrand(seed)."""
    mt = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xFFFFFFFF)
    out, idx = [], 624
    for _ in range(count):
        if idx == 624:
            for i in range(624):
                y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            idx = 0
        y = mt[idx]
        idx += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        out.append(y)
    return out


def random_start(seed, Kc, T):
    """Sorted log-uniform start between 1/T and 0.5 from NumPy's legacy MT19937 stream."""
    raw = np.random.RandomState(seed)._bit_generator.random_raw(2 * Kc)
    L = math.log(1.0 / T)
    w = []
    for k in range(Kc):
        s = float(raw[2 * k]) + float(raw[2 * k + 1]) * 4294967296.0
        u = min(s / 18446744073709551616.0, 0.9999999999999999)
        w.append(math.exp(L + u * (LN_HALF - L)))
    return sorted(w)


def model_start(init, DC, Kc, T, seed):
    if init == 1:
        w = [(k * 0.5) / Kc for k in range(Kc)]
    elif init == 2:
        w = random_start(seed, Kc, T)
    else:
        w = [0.0] * Kc
    if DC:
        w[0] = 0.0
    return np.array(w)


def model_vmd(y, alpha, tau, K, DC, init, tol, max_iter=500, seed=42, changes=None):
    """The whole decomposition in NumPy: (modes, omega, iterations); appends each d to changes."""
    y = np.asarray(y, dtype=float)
    T = len(y) - len(y) % 2
    f, h, N, Kc = y[:T], T // 2, 2 * T, max(K, 1)
    mirrored = np.concatenate([f[:h][::-1], f, f[h:][::-1]])
    freqs = np.arange(N) / N - 0.5
    F = np.roll(np.fft.fft(mirrored), -(N // 2))
    F[: N // 2] = 0
    omega = model_start(init, DC, Kc, T, seed)
    u = np.zeros((Kc, N), dtype=complex)
    lam = np.zeros(N, dtype=complex)
    S = np.zeros(N, dtype=complex)
    iterations = 0
    if tol + EPS > tol:
        limit = max(max_iter, 2) - 1
        with np.errstate(all="ignore"):
            while True:
                u_new = np.zeros_like(u)
                omega_new = np.zeros(Kc)
                for k in range(Kc):
                    S = ((u[Kc - 1] if k == 0 else u_new[k - 1]) + S) - u[k]
                    r = (F - S) - 0.5 * lam
                    q = alpha * (freqs - omega[k]) ** 2 + 1
                    u_new[k] = cplx(r.real / q, r.imag / q)
                    p = u_new[k, N // 2 :].real ** 2 + u_new[k, N // 2 :].imag ** 2
                    den = np.cumsum(p)[-1]
                    num = np.cumsum(freqs[N // 2 :] * p)[-1]
                    centre = num / den if 1e-24 < den <= np.finfo(float).max else 0.0
                    omega_new[k] = 0.0 if (k == 0 and DC) else centre
                total = np.zeros(N, dtype=complex)
                for k in range(Kc):
                    total = total + u_new[k]
                lam = (total - F) * tau + lam
                iterations += 1
                delta = u_new - u
                terms = (delta.real**2 + delta.imag**2) / N
                d = abs(np.cumsum(np.concatenate([[EPS], terms.ravel()]))[-1])
                if changes is not None:
                    changes.append(d)
                u, omega = u_new, omega_new
                if not d > tol or iterations >= limit:
                    break
    modes = np.empty((Kc, T))
    j = np.arange(1, N // 2 + 1)
    for k in range(Kc):
        G = np.zeros(N, dtype=complex)
        G[N // 2 :] = u[k, N // 2 :]
        G[j] = np.conj(u[k, N - j])
        G[0] = np.conj(G[N - 1])
        modes[k] = np.fft.ifft(np.roll(G, -(N // 2)))[N // 4 : N // 4 + T].real
    return modes, omega, iterations


def assert_matches_model(r, y, *args, **kwargs):
    modes, omega, iterations = model_vmd(y, *args, **kwargs)
    assert r["meta"]["iterations"] == iterations
    np.testing.assert_allclose(r["modes"], modes, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE, equal_nan=True)
    np.testing.assert_allclose(r["omega"][0], omega, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)


def decompose(y, alpha=2000.0, tau=0.0, K=3, DC=0, init=1, tol=1e-7, **kw):
    return native.vmd_decompose(y, alpha, tau, K, DC, init, tol, **kw)


@pytest.fixture
def series(rng):
    return rng.standard_normal(96).cumsum() + np.sin(np.arange(96) * 0.7)


# ---- whole iteration against the model ----------------------------------------

MODEL_CASES = [
    # n, alpha, tau, K, DC, init, tol, max_iter, seed
    pytest.param(64, 2000.0, 0.0, 3, 0, 1, 1e-7, 500, 42, id="spread-tau0"),
    pytest.param(101, 500.0, 0.1, 4, 1, 2, 1e-6, 60, 42, id="random-dc-odd"),
    pytest.param(80, 100.0, 1.0, 2, 0, 0, 1e-9, 40, 42, id="zero-start-tau1"),
    pytest.param(48, 5000.0, 0.5, 1, 1, 1, 0.0, 30, 42, id="one-mode-dc-tol0"),
    pytest.param(120, 10.0, 0.0, 6, 0, 2, 1e-5, 200, 7, id="six-random-seed7"),
    pytest.param(4, 50.0, 0.3, 2, 0, 1, 1e-12, 25, 42, id="shortest"),
    pytest.param(60, -0.3, 0.2, 3, 0, 1, 1e-8, 50, 42, id="negative-alpha"),
    pytest.param(40, float("nan"), 0.0, 2, 0, 1, 1e-7, 50, 42, id="nan-alpha"),
    pytest.param(40, float("inf"), 0.0, 2, 0, 0, 1e-7, 50, 42, id="inf-alpha"),
    pytest.param(40, 1000.0, float("inf"), 2, 0, 1, 1e-7, 50, 42, id="inf-tau"),
    pytest.param(40, 1000.0, float("nan"), 3, 1, 2, 1e-7, 50, 42, id="nan-tau"),
    # T = 6, 30, 102: the last group of bins fills two lanes of four
    pytest.param(6, 100.0, 0.2, 5, 0, 1, 1e-9, 30, 42, id="five-modes-T6"),
    pytest.param(31, 2000.0, 0.0, 6, 1, 2, 1e-8, 60, 42, id="six-modes-odd-T30"),
    pytest.param(102, 500.0, 0.3, 4, 0, 1, 1e-7, 80, 42, id="four-modes-T102"),
    pytest.param(30, -0.5, 0.1, 3, 0, 1, 1e-8, 40, 42, id="negative-alpha-T30"),
]


@pytest.mark.parametrize("n, alpha, tau, K, DC, init, tol, max_iter, seed", MODEL_CASES)
def test_matches_numpy_model(rng, n, alpha, tau, K, DC, init, tol, max_iter, seed):
    y = rng.standard_normal(n) + np.linspace(0.0, 3.0, n)
    with np.errstate(invalid="ignore"):  # NaN settings reach NumPy's inverse transform
        r = native.vmd_decompose(y, alpha, tau, K, DC, init, tol, max_iter, seed)
        assert_matches_model(r, y, alpha, tau, K, DC, init, tol, max_iter, seed)


@pytest.mark.parametrize("n, K, bad", [(14, 3, np.inf), (31, 5, np.nan), (10, 1, -np.inf)])
def test_non_finite_series_matches_numpy_model(rng, n, K, bad):
    # T = 14, 30, 10: a part-filled last group of bins on four lanes.
    y = rng.standard_normal(n)
    y[n // 2] = bad
    with np.errstate(invalid="ignore"):
        r = native.vmd_decompose(y, 2000.0, 0.1, K, 0, 1, 1e-7, 20)
        assert_matches_model(r, y, 2000.0, 0.1, K, 0, 1, 1e-7, 20)
    assert np.isnan(r["modes"]).all()


def test_matches_numpy_model_on_co2(co2):
    r = native.vmd_decompose(co2, 1000.0, 0.05, 4, 1, 1, 1e-7, 120)
    assert_matches_model(r, co2, 1000.0, 0.05, 4, 1, 1, 1e-7, 120)


def test_stop_rule_counts_iterations_like_the_model(series):
    # A tolerance that is met after a handful of iterations, not at the limit.
    r = decompose(series, alpha=200.0, K=2, tol=1e-3)
    assert 1 < r["meta"]["iterations"] < 499
    assert_matches_model(r, series, 200.0, 0.0, 2, 0, 1, 1e-3)


@pytest.mark.parametrize("n", [50, 100, 150], ids=lambda n: f"n={n}")
def test_tolerance_equal_to_the_change_stops_there(rng, n):
    # The change is compared with tol exactly: tol equal to the change of an
    # iteration that sets a new minimum stops there, the next double below
    # it does not. The changes here differ in their last bits when summed
    # other than as defined (terms divided by N, in mode and bin order).
    y = rng.standard_normal(n)
    changes = []
    model_vmd(y, 300.0, 0.2, 3, 0, 1, -1.0, 40, changes=changes)
    minima = [j for j in range(3, len(changes)) if changes[j] < min(changes[:j])]
    assert len(minima) > 3
    for j in minima:
        r = decompose(y, alpha=300.0, tau=0.2, tol=changes[j], max_iter=40)
        assert r["meta"]["iterations"] == j + 1
        tol = np.nextafter(changes[j], 0.0)
        expected = next((i + 1 for i, d in enumerate(changes) if d <= tol), len(changes))
        assert decompose(y, alpha=300.0, tau=0.2, tol=tol, max_iter=40)["meta"]["iterations"] == expected


def test_recovers_well_separated_tones():
    t = np.arange(1000)
    freqs = [0.02, 0.1, 0.3]
    tones = [a * np.cos(2 * np.pi * f * t) for a, f in zip([1.0, 0.5, 0.25], freqs)]
    r = decompose(sum(tones), alpha=2000.0, K=3)
    np.testing.assert_allclose(r["omega"][0], freqs, atol=1e-3)
    inner = slice(50, -50)  # the mirrored ends blur the first and last samples
    for mode, tone in zip(r["modes"], tones):
        rms = np.sqrt(np.mean((mode - tone)[inner] ** 2))
        assert rms < 1e-2 * np.max(np.abs(tone))


# ---- result layout ----------------------------------------------------------------


def test_result_layout(series):
    r = decompose(series, K=3)
    assert list(r) == ["modes", "omega", "components", "meta"]
    assert list(r["components"]) == ["modes"]
    assert list(r["meta"]) == ["method", "iterations", "omega"]
    assert r["meta"]["method"] == "VMD_NATIVE"
    assert type(r["meta"]["iterations"]) is int
    assert r["modes"].shape == (3, 96) and r["modes"].dtype == np.float64
    assert r["omega"].shape == (1, 3) and r["omega"].dtype == np.float64
    omega_list = r["meta"]["omega"]
    assert type(omega_list) is list and all(type(w) is float for w in omega_list)
    assert omega_list == r["omega"][0].tolist()
    assert np.all((r["omega"] >= 0.0) & (r["omega"] <= 0.5))


def test_two_mode_arrays_are_distinct(series):
    r = decompose(series)
    top, comp = r["modes"], r["components"]["modes"]
    assert top is not comp and not np.shares_memory(top, comp)
    np.testing.assert_array_equal(top, comp)
    for a in (top, comp, r["omega"]):
        assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable
    top[:] = 0.0
    assert np.any(comp != 0.0)


def test_input_untouched_and_layout_free(series):
    y = np.repeat(series, 2)[::2]  # a strided view
    before = y.copy()
    refs = sys.getrefcount(y)
    r = decompose(y)
    assert sys.getrefcount(y) == refs
    np.testing.assert_array_equal(y, before)
    np.testing.assert_array_equal(r["modes"], decompose(before)["modes"])
    np.testing.assert_array_equal(decompose(series.tolist())["modes"], decompose(series)["modes"])
    # Held by the result's dictionaries only: counted as an object that one dictionary holds.
    holder = {"value": [0.0]}
    once = sys.getrefcount(holder["value"])
    counts = [sys.getrefcount(r["modes"]), sys.getrefcount(r["omega"]), sys.getrefcount(r["meta"]["omega"])]
    assert counts == [once] * 3


# ---- sizes and clamps ------------------------------------------------------------


@pytest.mark.parametrize("n", [0, 1, 3], ids=lambda n: f"n={n}")
def test_too_short(n):
    with pytest.raises(ValueError, match=re.escape("VMD requires series length >= 4.")):
        decompose(np.ones(n))


@pytest.mark.parametrize("y", [np.ones((5, 1)), np.ones((1, 5)), np.float64(3.0), None],
                         ids=["column", "row", "scalar", "none"])
def test_not_one_dimensional(y):
    with pytest.raises(ValueError, match=re.escape("Input series must be a 1D float64 array.")):
        decompose(y)


@pytest.mark.parametrize("n, T", [(4, 4), (5, 4), (101, 100), (100, 100)])
def test_odd_length_loses_its_last_sample(rng, n, T):
    y = rng.standard_normal(n)
    r = decompose(y, K=2)
    assert r["modes"].shape == (2, T)
    np.testing.assert_array_equal(r["modes"], decompose(y[:T], K=2)["modes"])


@pytest.mark.parametrize("K", [0, -2, INT_MIN], ids=str)
def test_mode_count_below_one_acts_as_one(series, K):
    r = decompose(series, K=K)
    one = decompose(series, K=1)
    assert r["modes"].shape == (1, 96) and r["omega"].shape == (1, 1)
    np.testing.assert_array_equal(r["modes"], one["modes"])
    assert r["meta"] == one["meta"]


@pytest.mark.allocation_failure
def test_huge_mode_count_is_out_of_memory():
    with pytest.raises(MemoryError):
        decompose(np.arange(4.0), K=INT_MAX)


# ---- starting centre frequencies (tol 5.0 runs no iteration) ----------------------


def start(T, K, DC, init, seed=42):
    r = decompose(np.ones(T), K=K, DC=DC, init=init, tol=5.0, seed=seed)
    assert r["meta"]["iterations"] == 0
    return r["omega"][0]


@pytest.mark.parametrize("init, expected", [
    (1, [0.0, 0.125, 0.25, 0.375]),
    (0, [0.0] * 4),
    (7, [0.0] * 4),
    (-1, [0.0] * 4),
], ids=["spread", "zero", "other", "negative"])
def test_fixed_starts(init, expected):
    assert start(16, 4, 0, init).tolist() == expected


def test_mt19937_reference_and_numpy_legacy_stream_agree():
    # The reference generator's published first output for its default seed.
    assert mt19937(5489, 1) == [3499211612]
    for seed in (0, 42, 2**32 - 1):
        raw = np.random.RandomState(seed)._bit_generator.random_raw(1300)
        assert raw.tolist() == mt19937(seed, 1300)  # crosses a state regeneration


@pytest.mark.parametrize("seed, K, T", [(42, 5, 64), (0, 3, 10), (2**32 - 1, 8, 200), (123, 400, 50)],
                         ids=["default", "zero", "largest", "beyond-one-state"])
def test_random_start_follows_the_seeded_stream(seed, K, T):
    w = start(T, K, 0, 2, seed)
    np.testing.assert_allclose(w, random_start(seed, K, T), rtol=RTOL_DOUBLE, atol=0.0)
    assert np.all(np.diff(w) >= 0.0)
    assert np.all((w >= 1.0 / T) & (w <= 0.5))


def test_random_start_is_reproducible(series):
    a = decompose(series, init=2, seed=9)
    b = decompose(series, init=2, seed=9)
    np.testing.assert_array_equal(a["modes"], b["modes"])
    assert a["meta"] == b["meta"]
    assert start(96, 3, 0, 2, 9).tolist() != start(96, 3, 0, 2, 10).tolist()


@pytest.mark.parametrize("init", [0, 1, 2])
@pytest.mark.parametrize("DC", [1, -5])
def test_dc_pins_the_first_centre(series, init, DC):
    w0 = start(96, 3, DC, init)
    assert w0[0] == 0.0
    free = start(96, 3, 0, init)
    np.testing.assert_array_equal(w0[1:], free[1:])  # after the sort: the smallest is replaced
    r = decompose(series, K=3, DC=DC, init=init)
    assert r["omega"][0, 0] == 0.0 and r["meta"]["omega"][0] == 0.0


# ---- iteration test and limit ----------------------------------------------------

TOL_CASES = [
    (2.0, False), (3.0, False), (4.0, False), (5.0, False), (1e300, False),
    (float("inf"), False), (float("-inf"), False), (float("nan"), False),
    (np.nextafter(2.0, 3.0), True), (1.999, True), (1e-7, True), (0.0, True), (-1.0, True),
]


@pytest.mark.parametrize("tol, iterates", TOL_CASES, ids=[repr(float(t)) for t, _ in TOL_CASES])
def test_whether_to_iterate(series, tol, iterates):
    r = decompose(series, tol=tol, max_iter=20)
    if iterates:
        assert r["meta"]["iterations"] >= 1
        assert np.any(r["modes"] != 0.0)
    else:
        assert r["meta"]["iterations"] == 0
        assert np.all(r["modes"] == 0.0)
        assert r["omega"][0].tolist() == [0.0, 1 / 6, 1 / 3]


@pytest.mark.parametrize("max_iter, iterations", [
    (INT_MIN, 1), (-1, 1), (0, 1), (1, 1), (2, 1), (3, 2), (10, 9),
], ids=str)
def test_iteration_limit(series, max_iter, iterations):
    r = decompose(series, tol=0.0, max_iter=max_iter)
    assert r["meta"]["iterations"] == iterations


def test_default_limit_and_seed(series):
    r = native.vmd_decompose(series, 2000.0, 0.0, 3, 0, 2, -1.0)  # a tolerance never met
    assert r["meta"]["iterations"] == 499
    explicit = native.vmd_decompose(series, 2000.0, 0.0, 3, 0, 2, -1.0, 500, 42)
    np.testing.assert_array_equal(r["modes"], explicit["modes"])


def test_huge_limit_still_stops_on_tolerance(series):
    r = decompose(series, tol=1e-6, max_iter=INT_MAX)
    assert 1 <= r["meta"]["iterations"] < 499


def test_zero_series():
    r = decompose(np.zeros(32), K=4, init=1)
    assert r["meta"]["iterations"] == 1  # d = eps, below the tolerance
    assert r["meta"]["omega"] == [0.0] * 4
    assert np.all(r["modes"] == 0.0)


# ---- bindings and the NumPy FFT bridge --------------------------------------------


@pytest.mark.parametrize("call", [
    lambda y: native.vmd_decompose(y),
    lambda y: native.vmd_decompose(y, 1.0, 0.0, 3.0, 0, 1, 1e-7),
    lambda y: native.vmd_decompose(y, 1.0, 0.0, 3, 0, 1, 1e-7, seed=-1),
    lambda y: native.vmd_decompose(y, 1.0, 0.0, 3, 0, 1, 1e-7, seed=2**32),
    lambda y: native.vmd_decompose(y, 1.0, 0.0, 3, 0, 1, 1e-7, max_iter=2**31),
], ids=["missing", "float-K", "negative-seed", "seed-overflow", "max-iter-overflow"])
def test_argument_conversion(series, call):
    with pytest.raises(TypeError):
        call(series)


def test_keywords_and_integer_like_flags(series):
    r = native.vmd_decompose(y=series, alpha=2000, tau=0, K=np.int64(3), DC=True, init=np.int32(1), tol=1e-7,
                             max_iter=500, seed=2**32 - 1)
    np.testing.assert_array_equal(r["modes"], decompose(series, DC=1)["modes"])


@pytest.mark.parametrize("name", ["fft", "ifft"])
@pytest.mark.parametrize("result, error, message", [
    (lambda a: np.zeros((2, len(a)), complex), ValueError, "Expected a 1D complex array."),
    (lambda a: np.zeros(len(a) - 1, complex), ValueError, "VMD FFT result has the wrong length."),
    (lambda a: np.zeros(len(a) + 3, complex), ValueError, "VMD FFT result has the wrong length."),
    (lambda a: ["not a number"], ValueError, "complex() arg is a malformed string"),
], ids=["two-dim", "short", "long", "not-numeric"])
def test_fft_results_are_checked(monkeypatch, series, name, result, error, message):
    monkeypatch.setattr(np.fft, name, result)
    with pytest.raises(error, match=re.escape(message)):
        decompose(series)


def test_fft_errors_propagate(monkeypatch, series):
    def fail(a):
        raise ZeroDivisionError("inside the transform")

    monkeypatch.setattr(np.fft, "ifft", fail)
    with pytest.raises(ZeroDivisionError, match="inside the transform"):
        decompose(series)


def test_transforms_called_by_name(monkeypatch, series):
    calls = []
    fft, ifft = np.fft.fft, np.fft.ifft

    def spy(name, fn):
        def wrapped(a, *args, **kwargs):
            calls.append((name, a.dtype, a.shape, args, kwargs))
            return fn(a)
        return wrapped

    monkeypatch.setattr(np.fft, "fft", spy("fft", fft))
    monkeypatch.setattr(np.fft, "ifft", spy("ifft", ifft))
    r = decompose(series, K=3)
    assert calls == [("fft", np.float64, (192,), (), {})] + [("ifft", np.complex128, (192,), (), {})] * 3
    monkeypatch.undo()
    np.testing.assert_array_equal(r["modes"], decompose(series, K=3)["modes"])
