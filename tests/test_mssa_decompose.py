"""mssa_decompose: checks, layouts, result layout, both solvers against NumPy models."""

import math
import re

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE, cast_message, load_csv
from tests.support.ssa_models import (dominant_frequency, exact_triplets, group, power_triplets, reconstruct,
                        sequential_power_triplets, sequential_reconstruct, sum_listed, trajectory)

WINDOW_MSG = "MSSA window must satisfy 2 <= window < len(y)."
META_KEYS = ["method", "window", "rank", "n_channels", "singular_values", "trend_components",
             "season_components", "dominant_frequencies", "native_solver", "speed_mode"]


@pytest.fixture(scope="module")
def deaths():
    """Monthly UK lung-disease deaths 1974-1979: all, male, female (72 x 3)."""
    return load_csv("uk_lung_deaths.csv")[1]


def model_mssa(y, L, rank, triplets_of=exact_triplets, fs=1.0, trend=(), season=(), primary_period=None,
               tol_ratio=0.25, threshold=None):
    N, C = y.shape
    X = trajectory(y, L)
    triplets = triplets_of(X, min(C * L, X.shape[1], max(rank, 1)))
    modes = [reconstruct(s, u, v, C) for s, u, v in triplets]
    freqs = [dominant_frequency(m.mean(axis=1), fs) for m in modes]
    t, s = group(freqs, trend, season, primary_period, tol_ratio, threshold)
    return {"modes": modes, "freqs": freqs, "sv": [s for s, _, _ in triplets], "trend_components": t,
            "season_components": s, "trend": sum_listed(t, modes, y.shape), "season": sum_listed(s, modes, y.shape)}


def assert_matches(r, model, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE):
    scale = np.max(np.abs(r["trend"])) + 1.0
    assert r["meta"]["trend_components"] == model["trend_components"]
    assert r["meta"]["season_components"] == model["season_components"]
    np.testing.assert_allclose(r["meta"]["singular_values"], model["sv"], rtol=rtol)
    np.testing.assert_allclose(r["trend"], model["trend"], rtol=rtol, atol=atol * scale)
    np.testing.assert_allclose(r["season"], model["season"], rtol=rtol, atol=atol * scale)
    np.testing.assert_allclose(r["components"]["modes"], np.array(model["modes"]).reshape(r["components"]["modes"].shape),
                               rtol=rtol, atol=atol * scale)
    np.testing.assert_allclose(r["meta"]["dominant_frequencies"], model["freqs"], rtol=1e-12)


# ---- result layout ----

def test_result_layout_and_types(deaths):
    y = deaths.copy()
    r = native.mssa_decompose(y, 24, 6, primary_period=12)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert list(r["components"]) == ["modes"] and list(r["meta"]) == META_KEYS
    meta = r["meta"]
    assert meta["method"] == "MSSA_NATIVE" and meta["native_solver"] == "numpy-svd" and meta["speed_mode"] == "exact"
    assert (meta["window"], meta["rank"], meta["n_channels"]) == (24, 6, 3)
    assert all(type(v) is float for v in meta["singular_values"] + meta["dominant_frequencies"])
    assert len(meta["dominant_frequencies"]) == len(meta["singular_values"]) == 6
    arrays = [r["trend"], r["season"], r["residual"], r["components"]["modes"]]
    for a, shape in zip(arrays, [(72, 3)] * 3 + [(6, 72, 3)]):
        assert a.dtype == np.float64 and a.shape == shape
        assert a.flags.owndata and a.flags.writeable and a.flags.c_contiguous and not np.shares_memory(a, y)
    np.testing.assert_array_equal(y, deaths)


# A panel whose stacked trajectory matrix has rank one: every channel a multiple
# of one geometric series. The exact solver skips the singular values after the
# first (rounding noise far below 1e-12), the fast one stops at the second.
RANK_ONE = np.outer(1.05 ** np.arange(40.0), [1.0, -2.0, 0.5])


@pytest.mark.parametrize("mode", ["exact", "fast"])
@pytest.mark.parametrize("y, window, rank, found", [
    (np.zeros((30, 3)), 8, 4, 0),
    (RANK_ONE, 10, 5, 1),
    (None, 24, 6, 6),
], ids=["none_found", "fewer_than_rank", "rank_found"])
def test_modes_array_holds_the_modes_found(deaths, mode, y, window, rank, found):
    # The modes array is grown while the solver finds them; whatever their
    # number, it is a row-major array of its own holding exactly those modes.
    y = deaths if y is None else y
    N, C = y.shape
    r = native.mssa_decompose(y, window, rank, speed_mode=mode)
    modes = r["components"]["modes"]
    assert modes.shape == (found, N, C) and len(r["meta"]["singular_values"]) == found
    assert modes.strides == np.empty((found, N, C)).strides and modes.flags.c_contiguous
    assert modes.flags.owndata and modes.base is None and modes.flags.writeable
    assert not any(np.shares_memory(modes, r[key]) for key in ("trend", "season", "residual"))
    solver = exact_triplets if mode == "exact" else lambda X, J: power_triplets(X, J, 12, 42)
    assert_matches(r, model_mssa(y, window, rank, solver))


GROUPINGS = [
    ({}, "positional"),
    ({"primary_period": 12}, "seasonal"),
    ({"primary_period": 12, "fs": 12.0}, "seasonal_fs12"),
    ({"primary_period": -1, "trend_freq_threshold": 0.1}, "trend_only"),
    ({"trend_components": [0, 0, 9], "season_components": [2, -1]}, "explicit"),
]


@pytest.mark.parametrize("mode", ["exact", "fast"])
@pytest.mark.parametrize("kwargs", [g[0] for g in GROUPINGS], ids=[g[1] for g in GROUPINGS])
def test_parts_add_up_to_input(deaths, mode, kwargs):
    r = native.mssa_decompose(deaths, 24, 8, speed_mode=mode, **kwargs)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], deaths, rtol=0, atol=1e-9)
    np.testing.assert_array_equal(r["residual"], (deaths - r["trend"]) - r["season"])
    modes = r["components"]["modes"]
    np.testing.assert_allclose(r["trend"], sum_listed(r["meta"]["trend_components"], modes, deaths.shape),
                               rtol=1e-12, atol=1e-9)


# ---- both solvers against NumPy models ----

@pytest.mark.parametrize("kwargs", [g[0] for g in GROUPINGS], ids=[g[1] for g in GROUPINGS])
def test_exact_matches_numpy_model(deaths, kwargs):
    r = native.mssa_decompose(deaths, 24, 8, **kwargs)
    model = model_mssa(deaths, 24, 8, fs=kwargs.get("fs", 1.0), trend=kwargs.get("trend_components", ()),
                       season=kwargs.get("season_components", ()), primary_period=kwargs.get("primary_period"),
                       threshold=kwargs.get("trend_freq_threshold"))
    assert_matches(r, model)


def test_fast_matches_power_iteration_model(rng):
    # K = 31 is odd, so the spare normal carries into the next start vector.
    y = rng.standard_normal((40, 3))
    r = native.mssa_decompose(y, 10, 5, speed_mode="fast", power_iterations=2, seed=3)
    assert_matches(r, model_mssa(y, 10, 5, lambda X, J: power_triplets(X, J, 2, 3)))


# (N, channels, window, rank): stacked rows C * window below, at and past a
# lane group and across passes, most not a multiple of four.
LANE_CASES = [(9, 2, 2, 3), (20, 3, 3, 4), (31, 4, 5, 5), (40, 5, 7, 4), (52, 5, 13, 3), (35, 2, 12, 1)]


@pytest.mark.parametrize("N, C, window, rank", LANE_CASES, ids=[f"{N}x{C}-L{L}-r{r}" for N, C, L, r in LANE_CASES])
def test_fast_gives_the_bits_of_the_sequential_sums(rng, N, C, window, rank):
    y = rng.standard_normal((N, C))
    r = native.mssa_decompose(y, window, rank, fs=0.0, speed_mode="fast", power_iterations=3, seed=5)
    X = trajectory(y, window)
    triplets = sequential_power_triplets(X, min(C * window, X.shape[1], rank), 3, 5)
    assert len(triplets) == min(C * window, N - window + 1, rank)
    assert r["meta"]["singular_values"] == [s for s, _, _ in triplets]
    np.testing.assert_array_equal(r["components"]["modes"],
                                  np.array([sequential_reconstruct(s, u, v, C) for s, u, v in triplets]))


def test_fast_matches_exact(deaths):
    # Trend is the leading mode and season the yearly pair, each well separated
    # from the rest, so 30 iterations converge on them.
    groups = {"trend_components": [0], "season_components": [1, 2]}
    exact = native.mssa_decompose(deaths, 24, 3, **groups)
    fast = native.mssa_decompose(deaths, 24, 3, speed_mode="fast", power_iterations=30, **groups)
    np.testing.assert_allclose(fast["meta"]["singular_values"][0], exact["meta"]["singular_values"][0], rtol=1e-12)
    np.testing.assert_allclose(fast["trend"], exact["trend"], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(fast["season"], exact["season"], rtol=1e-6, atol=1e-4)
    assert fast["meta"]["native_solver"] == "power-iteration"


# ---- input layouts ----

@pytest.mark.parametrize("make", [
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=1)[::2, ::3],
    lambda a: np.ascontiguousarray(a.T).T,
    lambda a: a.astype(np.float32).astype(np.float64),
    lambda a: a.tolist(),
], ids=["fortran", "strided", "transposed_view", "cast_copy", "nested_list"])
def test_any_memory_layout(deaths, make):
    y = np.round(deaths)  # exact in float32 too
    expected = native.mssa_decompose(np.ascontiguousarray(y), 20, 5)
    got = native.mssa_decompose(make(y), 20, 5)
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(got[key], expected[key])
    np.testing.assert_array_equal(got["components"]["modes"], expected["components"]["modes"])


# ---- checks, clamps and edge cases ----

@pytest.mark.parametrize("shape, window, message", [
    ((10,), 2, "MSSA native input must be a 2D float64 array."),
    ((4, 2, 2), 2, "MSSA native input must be a 2D float64 array."),
    ((), 2, "MSSA native input must be a 2D float64 array."),
    ((3, 1), 2, "MSSA requires length >= 4."),
    ((0, 3), 2, "MSSA requires length >= 4."),
    ((10, 1), 2, "MSSA requires at least two channels."),
    ((10, 0), 2, "MSSA requires at least two channels."),
    ((10, 2), 1, WINDOW_MSG),
    ((10, 2), 10, WINDOW_MSG),
    ((10, 2), -3, WINDOW_MSG),
    ((10, 2), 2**31 - 1, WINDOW_MSG),
    ((10, 2), -2**31, WINDOW_MSG),
], ids=["1d", "3d", "0d", "len3_one_channel", "empty", "one_channel", "no_channel", "window1", "windowN",
        "window_negative", "window_int_max", "window_int_min"])
def test_input_checks(shape, window, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        native.mssa_decompose(np.ones(shape), window, 2, speed_mode="bogus")


@pytest.mark.parametrize("mode", ["Fast", "EXACT", ""])
def test_speed_mode_refused_after_checks(deaths, mode):
    with pytest.raises(ValueError, match=re.escape("MSSA native speed_mode must be 'exact' or 'fast'.")):
        native.mssa_decompose(deaths, 12, 2, speed_mode=mode)


@pytest.mark.parametrize("mode", ["exact", "fast"])
@pytest.mark.parametrize("window, rank, J", [(24, 1000, 49), (4, 1000, 12), (71, 10, 2), (24, 0, 1), (24, -4, 1),
                                            (24, 2**31 - 1, 49), (24, -2**31, 1)],
                         ids=["K_limits", "CL_limits", "window_N-1", "rank0", "rank_negative", "rank_int_max",
                              "rank_int_min"])
def test_rank_clamp_reported(deaths, mode, window, rank, J):
    r = native.mssa_decompose(deaths, window, rank, speed_mode=mode)
    assert r["meta"]["rank"] == J
    assert r["components"]["modes"].shape[0] == len(r["meta"]["singular_values"]) <= J


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_identical_channels_give_identical_mode_channels(deaths, mode):
    y = np.column_stack([deaths[:, 1], deaths[:, 1]])
    r = native.mssa_decompose(y, 24, 4, speed_mode=mode)
    modes = r["components"]["modes"]
    np.testing.assert_allclose(modes[:, :, 0], modes[:, :, 1], rtol=1e-9, atol=1e-9)
    expected = [dominant_frequency(m[:, 0], 1.0) for m in modes]
    assert r["meta"]["dominant_frequencies"] == expected


@pytest.mark.parametrize("fs", [0.0, -2.0])
def test_non_positive_fs_makes_every_mode_trend(deaths, fs):
    meta = native.mssa_decompose(deaths, 24, 5, fs=fs, primary_period=12)["meta"]
    assert meta["dominant_frequencies"] == [0.0] * 5
    assert meta["trend_components"] == [0, 1, 2, 3, 4] and meta["season_components"] == []


def test_nan_fs_gives_nan_frequencies_and_fallbacks(deaths):
    meta = native.mssa_decompose(deaths, 24, 4, fs=math.nan, primary_period=12)["meta"]
    assert all(math.isnan(f) for f in meta["dominant_frequencies"]) and len(meta["dominant_frequencies"]) == 4
    assert (meta["trend_components"], meta["season_components"]) == ([0], [1])


def test_default_grouping_still_lists_frequencies(deaths):
    meta = native.mssa_decompose(deaths, 24, 6)["meta"]
    assert (meta["trend_components"], meta["season_components"]) == ([0, 1], [2, 3])
    assert meta["dominant_frequencies"][0] < 0.05 and len(meta["dominant_frequencies"]) == 6


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_all_zero_input(mode):
    r = native.mssa_decompose(np.zeros((30, 3)), 8, 4, speed_mode=mode)
    assert r["components"]["modes"].shape == (0, 30, 3)
    meta = r["meta"]
    assert meta["singular_values"] == [] == meta["dominant_frequencies"]
    assert meta["trend_components"] == [] == meta["season_components"]
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], np.zeros((30, 3)))


def test_conversion_error_after_solver(deaths):
    with pytest.raises(RuntimeError, match=re.escape(cast_message("<class 'str'>"))):
        native.mssa_decompose(deaths, 12, 3, primary_period="12")
    with pytest.raises(ValueError, match=re.escape("MSSA native speed_mode must be 'exact' or 'fast'.")):
        native.mssa_decompose(deaths, 12, 3, primary_period="12", speed_mode="quick")


def test_same_seed_same_output(deaths):
    a, b = (native.mssa_decompose(deaths, 24, 4, speed_mode="fast", seed=11) for _ in range(2))
    np.testing.assert_array_equal(a["components"]["modes"], b["components"]["modes"])
    assert a["meta"] == b["meta"]


def test_binding_matches_ssa():
    # Same twelve arguments, types and defaults as ssa_decompose.
    ssa_sig = native.ssa_decompose.__doc__.split("(", 1)[1]
    mssa_sig = native.mssa_decompose.__doc__.split("(", 1)[1]
    assert mssa_sig == ssa_sig
    assert "seed: typing.SupportsInt | typing.SupportsIndex = 42" in mssa_sig


@pytest.mark.parametrize("kwargs", [{"seed": -1}, {"window": 2**31}, {"season_components": "23"}],
                         ids=["seed_negative", "window_2^31", "list_str"])
def test_binding_refuses(deaths, kwargs):
    with pytest.raises(TypeError):
        native.mssa_decompose(deaths, **{"window": 12, "rank": 2, **kwargs})
