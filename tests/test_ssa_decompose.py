"""ssa_decompose: checks, result layout, both solvers against NumPy models, bindings."""

import re

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE, SLOW
from tests.support.ssa_models import (exact_triplets, power_triplets, reconstruct, sequential_power_triplets, sequential_reconstruct,
                        trajectory)

WINDOW_MSG = "SSA window must satisfy 2 <= window < len(y)."
MODE_MSG = "SSA native speed_mode must be 'exact' or 'fast'."
META_KEYS = ["method", "window", "rank", "components", "singular_values", "trend_components",
             "season_components", "native_solver", "speed_mode"]


@pytest.fixture
def noise(rng):
    return rng.standard_normal(60)


def model_parts(y, L, rank, triplets_of, trend=(0, 1), season=(2, 3)):
    """Trend, season and singular values of SSA with the given grouping."""
    X = trajectory(y, L)
    J = min(L, X.shape[1], max(rank, 1))
    triplets = triplets_of(X, J)
    comps = [reconstruct(s, u, v, 1) for s, u, v in triplets]
    pick = lambda idx: sum((comps[i] for i in idx if i < len(comps)), np.zeros(len(y)))  # noqa: E731
    return pick(trend), pick(season), [s for s, _, _ in triplets]


def assert_parts(r, trend, season, sv):
    np.testing.assert_allclose(r["trend"], trend, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    np.testing.assert_allclose(r["season"], season, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    np.testing.assert_allclose(r["meta"]["singular_values"], sv, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)


# ---- result layout ----

def test_result_layout_and_types(co2):
    y = co2.copy()
    r = native.ssa_decompose(y, 24, 6, primary_period=12)
    assert list(r) == ["trend", "season", "residual", "meta"]
    assert list(r["meta"]) == META_KEYS
    meta = r["meta"]
    assert meta["method"] == "SSA_NATIVE" and meta["native_solver"] == "numpy-svd"
    assert meta["speed_mode"] == "exact" and meta["window"] == 24 and meta["rank"] == 6
    assert type(meta["components"]) is int and meta["components"] == 6
    assert all(type(s) is float for s in meta["singular_values"])
    assert all(type(i) is int for i in meta["trend_components"] + meta["season_components"])
    for key in ("trend", "season", "residual"):
        a = r[key]
        assert a.dtype == np.float64 and a.shape == (468,)
        assert a.flags.owndata and a.flags.writeable and a.flags.c_contiguous
        assert not np.shares_memory(a, y)
    np.testing.assert_array_equal(y, co2)


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_parts_add_up_to_input(co2, mode):
    r = native.ssa_decompose(co2, 36, 8, primary_period=12, speed_mode=mode)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], co2, rtol=0, atol=1e-9)
    np.testing.assert_array_equal(r["residual"], (co2 - r["trend"]) - r["season"])
    assert r["meta"]["native_solver"] == {"exact": "numpy-svd", "fast": "power-iteration"}[mode]


# ---- both solvers against NumPy models ----

@pytest.mark.parametrize("L, rank", [(24, 6), pytest.param(100, 10, marks=SLOW), (2, 5), (467, 3)], ids=["L24", "L100", "L2", "L_N-1"])
def test_exact_matches_numpy_model(co2, L, rank):
    r = native.ssa_decompose(co2, L, rank)
    assert_parts(r, *model_parts(co2, L, rank, exact_triplets))
    assert r["meta"]["components"] == min(L, len(co2) - L + 1, rank)


def test_power_iteration_model_checks_random_stream():
    # The 10000th output of MT19937 seeded with 5489 is the reference generator's
    # published check value; seed 42 starts with 1608637542. Together they show
    # that the model's raw words are the engine's.
    assert np.random.RandomState(5489)._bit_generator.random_raw(10000)[-1] == 4123659995
    assert np.random.RandomState(42)._bit_generator.random_raw() == 1608637542


@pytest.mark.parametrize("seed", [0, 42, 4294967295])
def test_fast_matches_power_iteration_model(rng, seed):
    # K = 31 is odd, so each start vector after the first begins with the spare
    # of the previous one; two iterations leave the vectors far from converged,
    # so the result depends on every start value and on the deflation.
    y = rng.standard_normal(40)
    r = native.ssa_decompose(y, 10, 6, speed_mode="fast", power_iterations=2, seed=seed)
    expected = model_parts(y, 10, 6, lambda X, J: power_triplets(X, J, 2, seed))
    assert_parts(r, *expected)
    no_carry = model_parts(y, 10, 6, lambda X, J: power_triplets(X, J, 2, seed, keep_spare=False))
    assert not np.allclose(r["meta"]["singular_values"], no_carry[2], rtol=1e-6)


def hostile(kind, n, rng):
    y = rng.standard_normal(n)
    if kind == "nan":
        y[n // 3] = np.nan
    elif kind == "inf":
        y[n // 2] = -np.inf
    elif kind == "huge":
        y = y * 1e300  # the products overflow
    elif kind == "tiny":
        y[::2] *= 1e-160  # many products are subnormal
    return y


# (N, window, rank, input): windows (the rows of the products) below, at and
# past a lane group, filling one pass or several and part of the last group;
# K = N - window + 1 (the columns) of every residue modulo four.
LANE_CASES = [(7, 2, 1, "plain"), (9, 3, 2, "plain"), (12, 4, 3, "plain"), (14, 5, 3, "plain"),
              (30, 7, 6, "plain"), (40, 10, 6, "plain"), (45, 13, 4, "plain"), (60, 24, 5, "plain"),
              (70, 25, 1, "plain"), (90, 26, 3, "plain"), (130, 61, 3, "plain"), (41, 9, 3, "nan"),
              (42, 11, 3, "inf"), (43, 9, 3, "huge"), (44, 11, 3, "tiny"),
              # rows so long that the products take them four at a time between polls
              pytest.param(90000, 10, 1, "plain", marks=SLOW)]


@pytest.mark.parametrize("N, window, rank, kind", LANE_CASES,
                         ids=[f"{c[0]}x{c[1]}-r{c[2]}-{c[3]}" for c in (getattr(c, "values", c) for c in LANE_CASES)])
def test_fast_gives_the_bits_of_the_sequential_sums(rng, N, window, rank, kind):
    # Each product's entry is a sum in index order whatever the lane width,
    # so the model that adds in that order gives every bit.
    y = hostile(kind, N, rng)
    r = native.ssa_decompose(y, window, rank, trend_components=[0], season_components=[1, 2], fs=0.0,
                             speed_mode="fast", power_iterations=3, seed=11)
    X = trajectory(y, window)
    with np.errstate(invalid="ignore", over="ignore"):
        triplets = sequential_power_triplets(X, min(window, X.shape[1], rank), 3, 11)
    comps = [sequential_reconstruct(s, u, v, 1) for s, u, v in triplets]
    assert r["meta"]["singular_values"] == [s for s, _, _ in triplets]
    assert len(comps) == (0 if kind in ("nan", "inf", "huge") else min(window, N - window + 1, rank))
    zero = np.zeros(N)
    np.testing.assert_array_equal(r["trend"], sum(comps[:1], zero))
    np.testing.assert_array_equal(r["season"], sum(comps[1:3], zero))


def test_fast_matches_exact_on_separated_spectrum():
    t = np.arange(300, dtype=float)
    y = 50.0 + 0.2 * t + 3.0 * np.exp(-t / 40.0) + 0.5 * (t / 300.0) ** 3
    exact = native.ssa_decompose(y, 40, 3, trend_components=[0, 1], season_components=[2])
    fast = native.ssa_decompose(y, 40, 3, trend_components=[0, 1], season_components=[2],
                                speed_mode="fast", power_iterations=60)
    np.testing.assert_allclose(fast["meta"]["singular_values"], exact["meta"]["singular_values"], rtol=1e-9)
    np.testing.assert_allclose(fast["trend"], exact["trend"], rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(fast["season"], exact["season"], rtol=1e-6, atol=1e-8)


def test_fast_same_seed_same_output_and_iteration_floor(noise):
    runs = [native.ssa_decompose(noise, 12, 5, speed_mode="fast", power_iterations=p, seed=7) for p in (0, 1, 2, -3, -2**31, 2)]
    for r in runs[1:]:
        for key in ("trend", "season", "residual"):
            np.testing.assert_array_equal(r[key], runs[0][key])
        assert r["meta"]["singular_values"] == runs[0]["meta"]["singular_values"]
    other = native.ssa_decompose(noise, 12, 5, speed_mode="fast", power_iterations=2, seed=8)
    assert other["meta"]["singular_values"] != runs[0]["meta"]["singular_values"]


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_negated_series_negates_parts(co2, mode):
    # The sign convention picks the same orientation whatever the sign of the data.
    a = native.ssa_decompose(co2, 24, 4, speed_mode=mode)
    b = native.ssa_decompose(-co2, 24, 4, speed_mode=mode)
    np.testing.assert_allclose(b["trend"], -a["trend"], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(b["meta"]["singular_values"], a["meta"]["singular_values"], rtol=1e-9)


# ---- checks, clamps and edge cases ----

@pytest.mark.parametrize("y, window, message", [
    (np.zeros((6, 1)), 2, "Input series must be a 1D float64 array."),
    (None, 2, "Input series must be a 1D float64 array."),
    (np.zeros(0), 2, "SSA requires series length >= 4."),
    (np.ones(3), 2, "SSA requires series length >= 4."),
    (np.ones(8), 1, WINDOW_MSG),
    (np.ones(8), 8, WINDOW_MSG),
    (np.ones(8), -4, WINDOW_MSG),
    (np.ones(8), 2**31 - 1, WINDOW_MSG),
    (np.ones(8), -2**31, WINDOW_MSG),
], ids=["2d", "none", "empty", "len3", "window1", "windowN", "window_negative", "window_int_max", "window_int_min"])
def test_input_checks(y, window, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        native.ssa_decompose(y, window, 2, speed_mode="bogus")


@pytest.mark.parametrize("mode", ["Fast", "EXACT", "", "fast "])
def test_speed_mode_refused_after_length_and_window(noise, mode):
    with pytest.raises(ValueError, match=re.escape(WINDOW_MSG)):
        native.ssa_decompose(noise, 1, 2, speed_mode=mode)
    with pytest.raises(ValueError, match=re.escape(MODE_MSG)):
        native.ssa_decompose(noise, 10, 2, speed_mode=mode)


@pytest.mark.parametrize("mode", ["exact", "fast"])
@pytest.mark.parametrize("n, window, rank, components", [
    (4, 2, 10, 2), (60, 59, 10, 2), (60, 10, 0, 1), (60, 10, -5, 1), (60, 10, 1000, 10),
    (60, 10, 2**31 - 1, 10), (60, 10, -2**31, 1),
], ids=["N4_L2", "L_N-1", "rank0", "rank_negative", "rank_clamped", "rank_int_max", "rank_int_min"])
def test_rank_clamp(rng, mode, n, window, rank, components):
    y = rng.standard_normal(n)
    meta = native.ssa_decompose(y, window, rank, speed_mode=mode)["meta"]
    assert meta["rank"] == rank
    assert meta["components"] == components == len(meta["singular_values"])


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_all_zero_series_has_no_components(mode):
    r = native.ssa_decompose(np.zeros(30), 8, 4, speed_mode=mode)
    assert r["meta"]["components"] == 0 and r["meta"]["singular_values"] == []
    assert r["meta"]["trend_components"] == [] and r["meta"]["season_components"] == []
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], np.zeros(30))


def test_trend_list_only_leaves_season_empty(co2):
    r = native.ssa_decompose(co2, 24, 3, trend_components=[0])
    first = model_parts(co2, 24, 3, exact_triplets, trend=[0])[0]
    np.testing.assert_array_equal(r["season"], np.zeros(len(co2)))
    np.testing.assert_allclose(r["residual"], co2 - first, rtol=RTOL_DOUBLE, atol=1e-9)
    assert r["meta"]["season_components"] == []


def test_nan_input(noise):
    y = noise.copy()
    y[5] = np.nan
    with pytest.raises(np.linalg.LinAlgError):
        native.ssa_decompose(y, 10, 3)
    r = native.ssa_decompose(y, 10, 3, speed_mode="fast")
    assert r["meta"]["components"] == 0
    assert np.isnan(r["residual"][5]) and np.array_equal(np.isnan(r["residual"]), np.isnan(y))


# ---- the exact solver's NumPy call ----

def test_numpy_svd_error_propagates(monkeypatch, noise):
    def failing(a, full_matrices=True):
        raise np.linalg.LinAlgError("SVD did not converge")

    monkeypatch.setattr(np.linalg, "svd", failing)
    with pytest.raises(np.linalg.LinAlgError, match="SVD did not converge"):
        native.ssa_decompose(noise, 10, 3)


@pytest.mark.parametrize("function", ["ssa_decompose", "mssa_decompose"])
@pytest.mark.parametrize("value, reaches_numpy", [
    (np.inf, False), (-np.inf, False), (np.nan, False), (np.finfo(np.float64).max, True),
], ids=["inf", "-inf", "nan", "largest_finite"])
def test_only_a_finite_matrix_reaches_numpy_svd(monkeypatch, noise, function, value, reaches_numpy):
    # NumPy's own error for a NaN matrix is the error for every matrix that is not finite.
    with pytest.raises(np.linalg.LinAlgError) as numpy_error:
        np.linalg.svd(np.full((10, 51), np.nan), full_matrices=False)
    real = np.linalg.svd
    seen = []
    monkeypatch.setattr(np.linalg, "svd", lambda a, full_matrices=True: seen.append(a) or real(a, full_matrices))
    y = noise.copy()
    y[17] = value
    y = y if function == "ssa_decompose" else np.column_stack([noise, y])
    if reaches_numpy:
        getattr(native, function)(y, 10, 3)
        assert len(seen) == 1 and np.isfinite(seen[0]).all() and seen[0].max() == value
        return
    with pytest.raises(np.linalg.LinAlgError) as error:
        getattr(native, function)(y, 10, 3)
    assert (type(error.value), error.value.args, seen) == (type(numpy_error.value), numpy_error.value.args, [])


def test_svd_receives_the_trajectory_matrix(monkeypatch, noise):
    real = np.linalg.svd
    seen = []

    def recording(a, full_matrices=True):
        seen.append(a)
        return real(a, full_matrices=full_matrices)

    monkeypatch.setattr(np.linalg, "svd", recording)
    native.ssa_decompose(noise, 10, 3)
    # Kept beyond the call, the matrix still holds its values.
    [a] = seen
    assert a.dtype == np.float64 and a.flags.c_contiguous and a.flags.writeable
    np.testing.assert_array_equal(a, trajectory(noise, 10))


@pytest.mark.parametrize("bad, actual, expected", [(0, 1, 2), (1, 2, 1), (2, 1, 2)], ids=["U", "S", "Vt"])
def test_svd_result_dimensions_checked(monkeypatch, noise, bad, actual, expected):
    real = np.linalg.svd

    def reshaped(a, full_matrices=True):
        assert full_matrices is False and a.shape == (10, 51) and a.dtype == np.float64
        parts = list(real(a, full_matrices=full_matrices))
        parts[bad] = parts[bad].ravel() if parts[bad].ndim == 2 else parts[bad][None, :]
        return parts

    monkeypatch.setattr(np.linalg, "svd", reshaped)
    message = f"array has incorrect number of dimensions: {actual}; expected {expected}"
    with pytest.raises(ValueError, match=re.escape(message)):
        native.ssa_decompose(noise, 10, 3)


@pytest.mark.parametrize("result, error", [
    (lambda U, S, Vt: (U, S), IndexError),
    (lambda U, S, Vt: (U, "S", Vt), ValueError),
    (lambda U, S, Vt: 5, TypeError),
], ids=["two_items", "not_numeric", "not_a_sequence"])
def test_svd_result_conversion_errors_propagate(monkeypatch, noise, result, error):
    real = np.linalg.svd
    monkeypatch.setattr(np.linalg, "svd", lambda a, full_matrices=True: result(*real(a, full_matrices)))
    with pytest.raises(error):
        native.ssa_decompose(noise, 10, 3)


def test_svd_factors_too_small_are_refused(monkeypatch, noise):
    real = np.linalg.svd
    monkeypatch.setattr(np.linalg, "svd", lambda a, full_matrices=True: (lambda U, S, Vt: (U[:3], S, Vt))(*real(a, False)))
    with pytest.raises(ValueError, match=re.escape("SVD factors do not match the trajectory matrix.")):
        native.ssa_decompose(noise, 10, 3)


# ---- binding rules ----

@pytest.mark.parametrize("kwargs", [{"seed": -1}, {"seed": 2**32}, {"window": 2**31}, {"rank": 2.0},
                                    {"trend_components": "01"}, {"power_iterations": None}],
                         ids=["seed_negative", "seed_2^32", "window_2^31", "rank_float", "list_str", "iter_none"])
def test_binding_refuses(noise, kwargs):
    args = {"y": noise, "window": 10, "rank": 2, **kwargs}
    with pytest.raises(TypeError):
        native.ssa_decompose(**args)


@pytest.mark.parametrize("lst", [(0, 1), range(2), {0, 1}, np.array([0, 1]), [np.int64(0), True]],
                         ids=["tuple", "range", "set", "ndarray", "numpy_ints"])
def test_component_lists_accept_sequences(noise, lst):
    r = native.ssa_decompose(noise, 10, 4, trend_components=lst, season_components=lst)
    assert r["meta"]["trend_components"] == [0, 1] == r["meta"]["season_components"]


def test_largest_seed_and_list_input(noise):
    a = native.ssa_decompose(list(noise), 10, 2, speed_mode="fast", seed=4294967295)
    b = native.ssa_decompose(noise, 10, 2, speed_mode=b"fast", seed=4294967295)
    np.testing.assert_array_equal(a["trend"], b["trend"])
    assert b["meta"]["speed_mode"] == "fast"
