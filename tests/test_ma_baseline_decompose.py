"""Moving-average baseline: window rules, trend, phase-mean season, residual."""

import numpy as np
import pytest
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE

import _movari_native as native


def model(y, trend_window, season_period=None):
    """Independent NumPy model: zero-padded centred box average, centred phase means."""
    y = np.asarray(y, dtype=np.float64)
    n = len(y)
    w = max(trend_window, 1)
    w += 1 - w % 2
    h = (w - 1) // 2
    if h >= n:
        trend = np.full(n, y.sum() / w)  # every window covers the whole series
    else:
        trend = np.convolve(y, np.ones(w) / w, mode="full")[h:h + n] if n else y.copy()
    season = np.zeros(n)
    p = season_period if season_period is not None and season_period > 0 else None
    if p is not None and n:
        d = y - trend
        phase = np.arange(n) % p
        means = np.bincount(phase, weights=d, minlength=p) / np.maximum(np.bincount(phase, minlength=p), 1)
        season = means[phase]
        season = season - season.mean()
    return w, p, trend, season, (y - trend) - season


def test_result_layout_and_types():
    r = native.ma_baseline_decompose(np.arange(10.0), 4, 3)
    assert list(r) == ["trend", "season", "residual", "meta"]
    assert list(r["meta"]) == ["method", "params"]
    assert r["meta"]["method"] == "MA_BASELINE_NATIVE"
    assert list(r["meta"]["params"]) == ["trend_window", "season_period"]
    assert type(r["meta"]["params"]["trend_window"]) is int
    assert type(r["meta"]["params"]["season_period"]) is int
    for key in ("trend", "season", "residual"):
        assert r[key].shape == (10,) and r[key].dtype == np.float64


@pytest.mark.parametrize(
    "requested, effective",
    [(0, 1), (-5, 1), (1, 1), (2, 3), (4, 5), (7, 7), (2**31 - 2, 2**31 - 1), (-(2**31), 1)],
    ids=["zero", "negative", "one", "two", "four", "seven", "even-int32-max", "int32-min"],
)
def test_effective_window(requested, effective):
    y = np.array([3.0, -1.0, 4.0, 1.0, -5.0])
    r = native.ma_baseline_decompose(y, requested)
    assert r["meta"]["params"]["trend_window"] == effective
    if effective == 1:
        np.testing.assert_array_equal(r["trend"], y)
    else:
        np.testing.assert_allclose(r["trend"], model(y, requested)[2], rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)


def test_known_trend_with_ends_divided_by_full_window():
    r = native.ma_baseline_decompose([1.0, 2.0, 3.0, 4.0, 5.0], 3)
    np.testing.assert_allclose(r["trend"], [1.0, 2.0, 3.0, 4.0, 3.0], rtol=RTOL_DOUBLE)


def test_constant_series_ends_pulled_toward_zero():
    c, w, n = 2.5, 7, 20
    h = (w - 1) // 2
    trend = native.ma_baseline_decompose(np.full(n, c), w)["trend"]
    ramp = c * (h + 1 + np.arange(h)) / w
    np.testing.assert_allclose(trend[:h], ramp, rtol=RTOL_DOUBLE)
    np.testing.assert_allclose(trend[n - h:], ramp[::-1], rtol=RTOL_DOUBLE)
    np.testing.assert_allclose(trend[h:n - h], c, rtol=RTOL_DOUBLE)


@pytest.mark.parametrize("period", [None, 0, -3], ids=["none", "zero", "negative"])
def test_no_season(period):
    y = np.sin(np.arange(12.0))
    r = native.ma_baseline_decompose(y, 3, period)
    assert r["meta"]["params"]["season_period"] is None
    np.testing.assert_array_equal(r["season"], np.zeros(12))
    np.testing.assert_array_equal(r["residual"], y - r["trend"])


def test_uneven_phase_counts_are_centred_over_samples():
    # n = 10, p = 4: phases 0 and 1 hold three samples, phases 2 and 3 two, so the
    # removed mean weighs phases 0 and 1 more than a mean of the four phase means.
    y = np.array([4.0, -2.0, 7.0, 1.0, 0.5, 3.0, -6.0, 2.0, 5.0, -1.0])
    r = native.ma_baseline_decompose(y, 3, 4)
    d = y - r["trend"]
    means = np.array([d[i::4].mean() for i in range(4)])
    raw = means[np.arange(10) % 4]
    np.testing.assert_allclose(r["season"], raw - raw.mean(), rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    assert abs(r["season"].sum()) < 1e-12
    assert not np.allclose(r["season"], raw - means.mean())


@pytest.mark.parametrize("period", [10, 11, 10**6, 2**31 - 1], ids=["n", "n+1", "huge", "int32-max"])
def test_period_at_least_n_leaves_the_mean_in_the_residual(period):
    y = np.array([1.0, 5.0, 2.0, 8.0, 3.0, 9.0, 4.0, 7.0, 6.0, 0.0])
    r = native.ma_baseline_decompose(y, 3, period)
    d = y - r["trend"]
    np.testing.assert_allclose(r["season"], d - d.mean(), rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    np.testing.assert_allclose(r["residual"], np.full(10, d.mean()), rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    assert r["meta"]["params"]["season_period"] == period


@pytest.mark.parametrize("period, reported", [(None, None), (5, 5), (0, None)])
def test_empty_series(period, reported):
    r = native.ma_baseline_decompose(np.array([]), 4, period)
    for key in ("trend", "season", "residual"):
        assert r[key].shape == (0,) and r[key].dtype == np.float64
    assert r["meta"]["params"] == {"trend_window": 5, "season_period": reported}


def test_numpy_integer_period_is_accepted():
    r = native.ma_baseline_decompose(np.arange(8.0), 3, np.int16(4))
    assert r["meta"]["params"]["season_period"] == 4


@pytest.mark.parametrize(
    "n, window, period",
    [(1, 3, 2), (2, 5, None), (17, 5, 4), (100, 13, 12), (101, 1, 7), (64, 100, 8), (50, 9, 3),
     # lengths and periods around the lane widths: part-filled groups, periods below the width
     (3, 1, 2), (5, 3, 1), (6, 3, 5), (7, 2, 3), (9, 15, 4), (1003, 13, 12), (1030, 7, None)],
)
def test_matches_numpy_model_on_random_data(rng, n, window, period):
    y = rng.normal(size=n) * 10 + np.linspace(0, 5, n)
    r = native.ma_baseline_decompose(y, window, period)
    w, p, trend, season, residual = model(y, window, period)
    assert r["meta"]["params"] == {"trend_window": w, "season_period": p}
    np.testing.assert_allclose(r["trend"], trend, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    np.testing.assert_allclose(r["season"], season, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    np.testing.assert_allclose(r["residual"], residual, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    # The identity holds to rounding, computed in the documented order.
    np.testing.assert_array_equal(r["residual"], (y - r["trend"]) - r["season"])


def test_real_series_parts_add_up(co2):
    r = native.ma_baseline_decompose(co2, 13, 12)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], co2, rtol=1e-13)
    assert abs(r["season"].sum()) < 1e-9


def test_non_finite_values_flow_through():
    y = np.array([1.0, np.nan, 3.0, np.inf, 5.0, 6.0])
    r = native.ma_baseline_decompose(y, 1, 2)
    np.testing.assert_array_equal(r["trend"], y)
    assert np.isnan(r["season"]).all()


@pytest.mark.parametrize("n, window, period", [(5, 3, 2), (7, 1, None), (10, 5, 3), (13, 13, 12)])
def test_non_finite_values_keep_the_residual_identity(n, window, period):
    y = np.arange(n, dtype=float)
    y[n // 2], y[-1] = np.inf, np.nan
    r = native.ma_baseline_decompose(y, window, period)
    with np.errstate(invalid="ignore"):
        expected = (y - r["trend"]) - r["season"]
    np.testing.assert_array_equal(r["residual"], expected)
    assert np.isnan(r["residual"][-1])


@pytest.mark.parametrize("period", [None, 4])
def test_parts_are_new_owning_arrays_from_strided_input(period):
    # The series is copied into the residual's array and the season without a
    # period is NumPy's zeros: every part is still a new array of its own.
    base = np.random.default_rng(3).normal(size=41)
    y = base[::2]
    before = base.copy()
    r = native.ma_baseline_decompose(y, 5, period)
    np.testing.assert_array_equal(base, before)
    _, _, trend, season, residual = model(y.copy(), 5, period)
    for got, want in ((r["trend"], trend), (r["season"], season), (r["residual"], residual)):
        np.testing.assert_allclose(got, want, rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    if period is None:
        np.testing.assert_array_equal(r["season"], np.zeros(len(y)))
    for key in ("trend", "season", "residual"):
        a = r[key]
        assert a.flags.owndata and a.flags.writeable and a.flags.c_contiguous
        assert not np.shares_memory(a, base)


def test_season_without_period_calls_no_python_level_zeros(monkeypatch):
    # The zero season is NumPy's own new array, whatever numpy.zeros is bound to.
    def refuse(*args, **kwargs):
        raise AssertionError("numpy.zeros called")

    monkeypatch.setattr(np, "zeros", refuse)
    r = native.ma_baseline_decompose(np.arange(6.0), 3)
    monkeypatch.undo()
    np.testing.assert_array_equal(r["season"], np.zeros(6))
    assert r["season"].flags.owndata
