"""Grouping of SSA components into trend and season, checked through ssa_decompose."""

import math
import re
from decimal import Decimal

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import RTOL_DOUBLE, cast_message
from tests.support.ssa_models import dominant_frequency, exact_triplets, group, reconstruct, sum_listed, trajectory

CAST_MSG = cast_message("<class 'str'>")


@pytest.fixture(scope="module")
def mixed():
    """Trend, a 12-sample cycle, a faster cycle at 0.2 and a little noise."""
    t = np.arange(240, dtype=float)
    noise = np.random.default_rng(1234).standard_normal(240)
    return 10 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 12) + 1.5 * np.cos(2 * np.pi * 0.2 * t) + 0.1 * noise


def model_components(y, L, rank):
    X = trajectory(y, L)
    return [reconstruct(s, u, v, 1) for s, u, v in exact_triplets(X, min(L, X.shape[1], rank))]


CASES = [
    ({}, "positional"),
    ({"primary_period": 12}, "seasonal"),
    ({"primary_period": 12.0, "fs": 4.0}, "seasonal_fs4"),
    ({"primary_period": 12, "trend_freq_threshold": 0.0}, "threshold_zero"),
    ({"primary_period": 12, "trend_freq_threshold": 0.3}, "threshold_high"),
    ({"primary_period": 12, "season_freq_tol_ratio": 0.0}, "tol_zero"),
    ({"primary_period": 12, "season_freq_tol_ratio": -1.0}, "tol_negative"),
    ({"primary_period": 5}, "period5"),
    ({"primary_period": 3}, "no_season_match"),
    ({"primary_period": 0}, "period_zero"),
    ({"primary_period": -5}, "period_negative"),
    ({"primary_period": math.inf}, "period_inf"),
    ({"primary_period": math.nan}, "period_nan"),
    ({"primary_period": -0.0}, "period_negative_zero"),
    ({"primary_period": -5, "trend_freq_threshold": 0.1}, "trend_only_threshold"),
    ({"primary_period": 12, "trend_freq_threshold": math.nan}, "threshold_nan"),
    ({"primary_period": 12, "fs": 0.0}, "fs_zero"),
    ({"primary_period": 12, "fs": -1.0}, "fs_negative"),
    ({"primary_period": 12, "fs": math.nan}, "fs_nan"),
    ({"primary_period": np.float32(12), "trend_freq_threshold": Decimal("0.01")}, "number_objects"),
    ({"trend_components": [0, 0, 7]}, "explicit_duplicates"),
    ({"season_components": [3, -1], "primary_period": 12}, "explicit_season_only"),
    ({"trend_components": [-2**31, 0, 2**31 - 1], "season_components": [2**31 - 1, 1]}, "explicit_int_extremes"),
]


@pytest.mark.parametrize("kwargs", [c[0] for c in CASES], ids=[c[1] for c in CASES])
def test_grouping_matches_rules(mixed, kwargs):
    comps = model_components(mixed, 36, 8)
    fs = kwargs.get("fs", 1.0)
    pp = kwargs.get("primary_period")
    thr = kwargs.get("trend_freq_threshold")
    trend, season = group([dominant_frequency(c, fs) for c in comps],
                          kwargs.get("trend_components", ()), kwargs.get("season_components", ()),
                          None if pp is None else float(pp), kwargs.get("season_freq_tol_ratio", 0.25),
                          None if thr is None else float(thr))
    r = native.ssa_decompose(mixed, 36, 8, **kwargs)
    assert r["meta"]["trend_components"] == trend
    assert r["meta"]["season_components"] == season
    np.testing.assert_allclose(r["trend"], sum_listed(trend, comps, len(mixed)), rtol=RTOL_DOUBLE, atol=1e-9)
    np.testing.assert_allclose(r["season"], sum_listed(season, comps, len(mixed)), rtol=RTOL_DOUBLE, atol=1e-9)


@pytest.mark.parametrize("kwargs, trend, season", [
    ({}, [0, 1], [2, 3]),
    ({"primary_period": 12}, [0, 5], [1, 2]),
    ({"primary_period": 12, "fs": 0.0}, list(range(8)), []),
    ({"primary_period": 0}, [0, 5], [1]),
    ({"primary_period": 3}, [0, 1, 2, 5], [3]),
    ({"primary_period": 12, "trend_freq_threshold": -1.0}, [0], [1, 2]),
    ({"primary_period": 2.5, "trend_freq_threshold": -1.0}, [0], [1]),
    ({"trend_components": [0, 0, 7]}, [0, 0, 7], []),
], ids=["defaults", "period12", "fs_zero", "trend_only", "threshold_is_inclusive_season_fallback",
        "trend_fallback", "both_fallbacks", "explicit"])
def test_known_groupings(mixed, kwargs, trend, season):
    # Component frequencies: 1/240 (0 and 5), 1/12 (1, 2), 0.2 (3, 4), noise (6, 7).
    # With period 3 the threshold 0.25 / 3 equals 1/12, so 1 and 2 count as trend.
    meta = native.ssa_decompose(mixed, 36, 8, **kwargs)["meta"]
    assert (meta["trend_components"], meta["season_components"]) == (trend, season)


def test_explicit_duplicates_add_twice(mixed):
    r = native.ssa_decompose(mixed, 36, 3, trend_components=[0, 0, 7])
    first = model_components(mixed, 36, 3)[0]
    np.testing.assert_allclose(r["trend"], 2 * first, rtol=RTOL_DOUBLE, atol=1e-9)
    np.testing.assert_array_equal(r["season"], np.zeros(len(mixed)))


def test_positional_rule_with_few_components(rng):
    for rank, trend, season in [(1, [0], []), (2, [0, 1], []), (3, [0, 1], [2]), (5, [0, 1], [2, 3])]:
        meta = native.ssa_decompose(rng.standard_normal(30), 8, rank)["meta"]
        assert (meta["trend_components"], meta["season_components"]) == (trend, season)


def test_no_components_with_primary_period():
    r = native.ssa_decompose(np.zeros(20), 5, 3, primary_period=12)
    assert r["meta"]["trend_components"] == [] and r["meta"]["season_components"] == []
    np.testing.assert_array_equal(r["residual"], np.zeros(20))


@pytest.mark.parametrize("y, kwargs", [
    ("mixed", {"primary_period": "12"}),
    ("mixed", {"primary_period": 12, "trend_freq_threshold": "x"}),
    ("mixed", {"primary_period": -1, "trend_freq_threshold": "x"}),
    ("zeros", {"primary_period": "12"}),
    ("zeros", {"primary_period": 12, "trend_freq_threshold": "x"}),
], ids=["period", "threshold", "threshold_trend_only", "period_no_components", "threshold_no_components"])
def test_conversion_errors(mixed, y, kwargs):
    series = mixed if y == "mixed" else np.zeros(20)
    with pytest.raises(RuntimeError, match=re.escape(CAST_MSG)):
        native.ssa_decompose(series, 5, 3, **kwargs)


@pytest.mark.parametrize("kwargs", [
    {"trend_freq_threshold": "x"},
    {"primary_period": "x", "trend_components": [0]},
], ids=["threshold_unused", "explicit_lists"])
def test_settings_not_consulted_are_not_converted(mixed, kwargs):
    meta = native.ssa_decompose(mixed, 5, 3, **kwargs)["meta"]
    assert meta["trend_components"] == kwargs.get("trend_components", [0, 1])


def test_conversion_comes_after_the_solver(mixed):
    with pytest.raises(ValueError, match=re.escape("SSA native speed_mode must be 'exact' or 'fast'.")):
        native.ssa_decompose(mixed, 5, 3, primary_period="x", speed_mode="Exact")
