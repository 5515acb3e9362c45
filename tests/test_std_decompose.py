"""std_decompose: cycle level, dispersion and pattern ("STD"), or averaged pattern ("STDR")."""

import math
import re
from decimal import Decimal

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE, cast_message
from tests.support.dft_models import bin_powers

VARIANT_MESSAGE = "STD native kernel variant must be 'STD' or 'STDR'."
INPUT_MESSAGE = "Input series must be a 1D float64 array."
SEVEN = np.arange(1.0, 8.0)


def std_model(y, period, variant, eps=1e-12):
    """Cycle-by-cycle NumPy model of the decomposition for a given effective period."""
    n = len(y)
    trend, season, disp, shape = (np.zeros(n) for _ in range(4))
    patterns = []
    for s in range(0, n, period):
        cycle = y[s:s + period]
        m = cycle.mean()
        dev = cycle - m
        d = math.sqrt(np.dot(dev, dev))
        z = dev / d if d > eps else np.zeros(len(cycle))
        d = d if d > eps else 0.0
        trend[s:s + period], disp[s:s + period], shape[s:s + period] = m, d, z
        season[s:s + period] = z * d
        patterns.append(z)
    avg = None
    if variant == "STDR":
        total, count = np.zeros(period), np.zeros(period)
        for z in patterns:
            total[:len(z)] += z
            count[:len(z)] += 1
        avg = np.where(count > 0, total / np.maximum(count, 1), 0.0)
        shape = np.resize(avg, n)
        season = shape * disp
    return {"trend": trend, "season": season, "residual": (y - trend) - season,
            "dispersion": disp, "seasonal_shape": shape, "average_seasonal_shape": avg,
            "n_cycles": len(patterns)}


def expected_layout(variant, n):
    comp = ["dispersion", "seasonal_shape"]
    if variant == "STDR" and n > 0:
        comp.insert(0, "average_seasonal_shape")
    return comp


# ---- layout and types -------------------------------------------------------------------

@pytest.mark.parametrize("variant", ["STD", "STDR"])
@pytest.mark.parametrize("n", [0, 1, 7, 24], ids=lambda n: f"n{n}")
def test_result_layout_and_types(variant, n, rng):
    y = rng.normal(size=n)
    y_before = y.copy()
    r = native.std_decompose(y, 5 if n else None, variant)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert list(r["components"]) == expected_layout(variant, n)
    assert list(r["meta"]) == ["method", "period", "n_cycles", "incomplete_cycle"]
    P = min(5, n)
    arrays = [r["trend"], r["season"], r["residual"], *r["components"].values()]
    for a in arrays:
        assert type(a) is np.ndarray and a.dtype == np.float64 and a.flags.owndata and a.flags.writeable
        assert not np.shares_memory(a, y)
    for a in arrays[:3] + [r["components"]["dispersion"], r["components"]["seasonal_shape"]]:
        assert a.shape == (n,)
    if variant == "STDR" and n:
        assert r["components"]["average_seasonal_shape"].shape == (P,)
    meta = r["meta"]
    assert meta["method"] == f"{variant}_NATIVE"
    assert type(meta["period"]) is int and meta["period"] == P
    assert type(meta["n_cycles"]) is int and meta["n_cycles"] == (-(-n // P) if n else 0)
    assert type(meta["incomplete_cycle"]) is bool and meta["incomplete_cycle"] == (n % 5 != 0 and n > 5)
    assert_array_equal(y, y_before)


def test_empty_series_stdr_has_no_average_shape():
    r = native.std_decompose(np.empty(0), variant="STDR")
    assert r["meta"] == {"method": "STDR_NATIVE", "period": 0, "n_cycles": 0, "incomplete_cycle": False}
    assert list(r["components"]) == ["dispersion", "seasonal_shape"]
    assert all(a.shape == (0,) for a in (r["trend"], r["season"], r["residual"], *r["components"].values()))


def test_arguments_by_position_and_keyword_agree():
    by_pos = native.std_decompose(SEVEN, 3, "STDR", 128, 1e-12)
    by_kw = native.std_decompose(eps=1e-12, max_period_search=128, variant="STDR", period=3, y=SEVEN.tolist())
    for key in ("trend", "season", "residual"):
        assert_array_equal(by_pos[key], by_kw[key])
    assert by_pos["meta"] == by_kw["meta"]


def test_strided_input_is_read_by_element():
    base = np.arange(28.0)
    r = native.std_decompose(base[::4], 3)
    assert_array_equal(r["trend"], [4, 4, 4, 16, 16, 16, 24])


# ---- worked examples ---------------------------------------------------------------------

def test_seven_samples_std():
    r = native.std_decompose(SEVEN, 3, "STD")
    s2 = math.sqrt(2.0)
    assert_array_equal(r["trend"], [2, 2, 2, 5, 5, 5, 7])
    assert_allclose(r["components"]["dispersion"], [s2] * 6 + [0.0], rtol=RTOL_DOUBLE)
    assert_allclose(r["components"]["seasonal_shape"], [-1 / s2, 0, 1 / s2] * 2 + [0], atol=ATOL_DOUBLE)
    assert_allclose(r["season"], [-1, 0, 1, -1, 0, 1, 0], atol=ATOL_DOUBLE)
    assert_allclose(r["residual"], np.zeros(7), atol=ATOL_DOUBLE)
    assert r["meta"] == {"method": "STD_NATIVE", "period": 3, "n_cycles": 3, "incomplete_cycle": True}


def test_seven_samples_stdr():
    r = native.std_decompose(SEVEN, 3, "STDR")
    s2 = math.sqrt(2.0)
    # Position 0 averages three patterns (the one-sample last cycle is flat), positions 1, 2 two each.
    avg = [(-1 / s2 - 1 / s2 + 0.0) / 3, 0.0, 1 / s2]
    assert list(r["components"])[0] == "average_seasonal_shape"
    assert_allclose(r["components"]["average_seasonal_shape"], avg, atol=ATOL_DOUBLE)
    assert_allclose(r["components"]["seasonal_shape"], avg * 2 + avg[:1], atol=ATOL_DOUBLE)
    season = np.array(avg * 2 + [0.0]) * np.array([s2] * 6 + [0.0])
    assert_allclose(r["season"], season, atol=ATOL_DOUBLE)
    assert_allclose(r["residual"], SEVEN - r["trend"] - season, atol=ATOL_DOUBLE)
    assert r["residual"][0] == pytest.approx(-1 / 3)
    assert r["meta"] == {"method": "STDR_NATIVE", "period": 3, "n_cycles": 3, "incomplete_cycle": True}


def test_dispersion_is_root_of_sum_of_squares():
    r = native.std_decompose([0.0, 2.0], 2)
    assert r["components"]["dispersion"] == pytest.approx([math.sqrt(2)] * 2, rel=RTOL_DOUBLE)


@pytest.mark.parametrize("variant", ["STD", "STDR"])
def test_flat_cycles_have_no_pattern(variant):
    y = np.full(10, 5.0)
    r = native.std_decompose(y, 4, variant)
    assert_array_equal(r["trend"], y)
    for a in (r["season"], r["residual"], r["components"]["dispersion"], r["components"]["seasonal_shape"]):
        assert_array_equal(a, np.zeros(10))


def test_negative_eps_turns_flat_cycle_into_nan():
    y = np.array([5.0, 5.0, 5.0, 1.0, 2.0, 3.0])
    r = native.std_decompose(y, 3, eps=-1.0)
    assert np.isnan(r["components"]["seasonal_shape"][:3]).all()
    assert np.isnan(r["season"][:3]).all() and np.isnan(r["residual"][:3]).all()
    assert_array_equal(r["components"]["dispersion"][:3], 0.0)
    assert np.isfinite(r["season"][3:]).all()
    default = native.std_decompose(y, 3)
    assert_array_equal(default["season"][:3], 0.0)


def test_nan_stays_in_its_own_cycle():
    y = np.array([1.0, np.nan, 3.0, 4.0, 6.0, 8.0])
    r = native.std_decompose(y, 3)
    assert np.isnan(r["trend"][:3]).all()
    assert_array_equal(r["trend"][3:], 6.0)
    assert_allclose(r["season"][3:], [-2, 0, 2], atol=ATOL_DOUBLE)


# ---- independent model -------------------------------------------------------------------

@pytest.mark.parametrize("variant", ["STD", "STDR"])
@pytest.mark.parametrize("n, period", [(1, 1), (13, 1), (13, 4), (64, 8), (97, 12), (100, 100), (31, 40)],
                         ids=lambda v: str(v))
def test_matches_numpy_model(variant, n, period, rng):
    y = rng.normal(size=n) * 10 + rng.normal(size=n).cumsum()
    r = native.std_decompose(y, period, variant)
    P = max(1, min(period, n))
    model = std_model(y, P, variant)
    for key in ("trend", "season", "residual"):
        assert_allclose(r[key], model[key], rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    for key in ("dispersion", "seasonal_shape"):
        assert_allclose(r["components"][key], model[key], rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    if variant == "STDR":
        assert_allclose(r["components"]["average_seasonal_shape"], model["average_seasonal_shape"],
                        rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)
    # The residual is formed as (y - trend) - season, exactly.
    assert_array_equal(r["residual"], (y - r["trend"]) - r["season"])
    assert r["meta"]["n_cycles"] == model["n_cycles"]
    assert r["meta"]["incomplete_cycle"] == (n % P != 0)


# ---- period --------------------------------------------------------------------------------

@pytest.mark.parametrize("period", [0, -3, 1, True, -(2**31)], ids=["zero", "negative", "one", "true", "int-min"])
def test_period_below_two_gives_one_sample_cycles(period, rng):
    y = rng.normal(size=6)
    r = native.std_decompose(y, period)
    assert_array_equal(r["trend"], y)
    for a in (r["season"], r["residual"], r["components"]["dispersion"]):
        assert_array_equal(a, np.zeros(6))
    assert r["meta"]["period"] == 1 and r["meta"]["n_cycles"] == 6 and r["meta"]["incomplete_cycle"] is False


@pytest.mark.parametrize("period", [8, 1000, 2**31 - 1], ids=str)
def test_period_above_length_gives_one_cycle(period):
    r = native.std_decompose(SEVEN, period)
    assert r["meta"] == {"method": "STD_NATIVE", "period": 7, "n_cycles": 1, "incomplete_cycle": False}
    assert_array_equal(r["trend"], np.full(7, 4.0))


@pytest.mark.parametrize("period, expected", [(np.int64(3), 3), (np.int32(2), 2), (Decimal("3.7"), 3)],
                         ids=["int64", "int32", "decimal"])
def test_period_accepts_integer_like_objects(period, expected):
    assert native.std_decompose(SEVEN, period)["meta"]["period"] == expected


def test_given_period_is_not_capped_by_search_bound():
    assert native.std_decompose(np.arange(50.0), 30, max_period_search=4)["meta"]["period"] == 30


@pytest.mark.parametrize("n", [1, 2, 3])
def test_short_series_period_without_estimate(n):
    # Detection needs four samples; with a search bound of 0 an estimate would give period 2.
    r = native.std_decompose(np.arange(float(n)), max_period_search=0)
    assert r["meta"]["period"] == n and r["meta"]["n_cycles"] == 1


SINE_100 = np.sin(2 * np.pi * np.arange(100) / 10)


@pytest.mark.parametrize("max_period_search, expected", [(128, 10), (10, 10), (8, 8), (2, 2), (1, 2), (0, 2),
                                                         (-5, 2)], ids=lambda v: str(v))
def test_detected_period_of_sinusoid(max_period_search, expected):
    r = native.std_decompose(SINE_100, max_period_search=max_period_search)
    assert r["meta"]["period"] == expected
    assert r["meta"]["n_cycles"] == -(-100 // expected)


def test_detected_period_ignores_the_mean():
    y = 1000.0 + np.cos(2 * np.pi * 3 * np.arange(48) / 48)  # 3 cycles: n / k = 16
    assert native.std_decompose(y)["meta"]["period"] == 16


@pytest.mark.parametrize("n, k, expected", [
    (16, 3, 5),       # n / k = 5.33
    (10, 4, 3),       # n / k = 2.5 rounds half away from zero, not to the even 2
    (48, 3, 16),      # an odd bin
    (64, 8, 8),       # a bin reached by doubling (1, 2, 4, 8)
    (96, 12, 8),      # doubling from an odd bin (3, 6, 12)
    (1000, 7, 128),   # n / k = 142.9, capped by max_period_search
    (1000, 500, 2),   # the Nyquist bin of an even length
    (1001, 500, 2),   # the last bin of an odd length
], ids=lambda v: str(v))
def test_detected_period_of_pure_tone(n, k, expected):
    y = np.cos(2 * np.pi * k * np.arange(n) / n + 0.3)
    assert native.std_decompose(y)["meta"]["period"] == expected


@pytest.mark.parametrize("n, max_period_search, expected", [(4, 128, 4), (101, 128, 101), (300, 128, 128),
                                                            (300, 50, 50)], ids=lambda v: str(v))
def test_exact_tie_between_bins_keeps_lowest(n, max_period_search, expected):
    # A unit impulse at t = 0 has power exactly 1 in every bin; k = 1 wins, so the period is n.
    y = np.zeros(n)
    y[0] = 3.0
    assert native.std_decompose(y, max_period_search=max_period_search)["meta"]["period"] == expected


@pytest.mark.parametrize("n, max_period_search, expected", [(40, 128, 10), (400, 128, 100), (400, 50, 50),
                                                            (7, 128, 2)], ids=lambda v: str(v))
def test_all_nan_bins_fall_back_to_quarter_length(n, max_period_search, expected):
    r = native.std_decompose(np.full(n, np.nan), max_period_search=max_period_search)
    assert r["meta"]["period"] == expected
    assert np.isnan(r["trend"]).all()


@pytest.mark.parametrize("n", [16, 17, 64, 97, 128, 250], ids=lambda n: f"n{n}")
def test_detected_period_matches_direct_dft(n, rng):
    y = rng.normal(size=n)
    power = bin_powers(y, np.arange(1, n // 2 + 1))
    top = np.sort(power)[-2:]
    assert top[1] - top[0] > 1e-6 * top[1]  # the strongest bin is clear of rounding
    k = int(np.argmax(power)) + 1
    expected = max(2, min(math.floor(n / k + 0.5), 128, n))
    assert native.std_decompose(y)["meta"]["period"] == expected


# ---- variant -------------------------------------------------------------------------------

@pytest.mark.parametrize("variant, label", [("std", "STD_NATIVE"), ("Std", "STD_NATIVE"), ("stdr", "STDR_NATIVE"),
                                            ("sTdR", "STDR_NATIVE"), (b"STDR", "STDR_NATIVE"),
                                            (bytearray(b"std"), "STD_NATIVE")], ids=repr)
def test_variant_in_any_letter_case(variant, label):
    r = native.std_decompose(SEVEN, 3, variant)
    assert r["meta"]["method"] == label
    assert ("average_seasonal_shape" in r["components"]) == (label == "STDR_NATIVE")


@pytest.mark.parametrize("variant", ["STL", "", "STD ", " STD", "ST", "STDRR", "STD\0", "stdr\n"], ids=repr)
def test_variant_refused(variant):
    with pytest.raises(ValueError, match=re.escape(VARIANT_MESSAGE)):
        native.std_decompose(SEVEN, 3, variant)


# ---- failures and their order --------------------------------------------------------------

BAD_PERIODS = ["7", 7.0, np.float64(7.0), 2**31, -(2**31) - 1, [3]]


@pytest.mark.parametrize("period", BAD_PERIODS, ids=repr)
@pytest.mark.parametrize("n", [0, 7], ids=lambda n: f"n{n}")
def test_unconvertible_period_raises_runtime_error(period, n):
    with pytest.raises(RuntimeError, match=re.escape(cast_message(str(type(period))))):
        native.std_decompose(np.arange(float(n)), period)


@pytest.mark.parametrize("y", [np.zeros((3, 2)), np.zeros((0, 1)), 5.0, None], ids=["2d", "empty-2d", "scalar",
                                                                                    "none"])
def test_input_checked_before_variant_and_period(y):
    with pytest.raises(ValueError, match=re.escape(INPUT_MESSAGE)):
        native.std_decompose(y, "7", "STL")


@pytest.mark.parametrize("n", [0, 7], ids=lambda n: f"n{n}")
def test_variant_checked_before_period(n):
    with pytest.raises(ValueError, match=re.escape(VARIANT_MESSAGE)):
        native.std_decompose(np.arange(float(n)), 7.0, "STL")


def test_integer_arguments_refuse_floats():
    with pytest.raises(TypeError):
        native.std_decompose(SEVEN, 3, "STD", 12.0)
