"""decompose: every method on Series, DataFrames and arrays; periods, gaps, harmonics and the caller's index."""

import re

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import SLOW, tiered
from movari_native import Decomposition, decompose

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module

pd = pytest.importorskip("pandas")

PERIOD = 12
N = 240
T = np.arange(N)
# Three harmonics of a 12-sample cycle: amplitudes 3, 1.5 and 0.8.
HARMONICS = sum(a * np.sin(2 * np.pi * k * T / PERIOD + phase) for k, a, phase in [(1, 3.0, 0.2), (2, 1.5, 1.0),
                                                                                    (3, 0.8, 2.0)])


def noisy(n=N, channels=None, seed=1234):
    rng = np.random.default_rng(seed)
    shape = (n,) if channels is None else (n, channels)
    base = 10 + 0.02 * np.arange(n) + 3 * np.sin(2 * np.pi * np.arange(n) / PERIOD)
    return (base if channels is None else base[:, None]) + rng.normal(0, 0.3, shape)


def monthly(values, name="level"):
    index = pd.date_range("2000-01-01", periods=len(values), freq="MS", name="month")
    if np.ndim(values) == 2:
        return pd.DataFrame(values, index=index, columns=[f"site {c}" for c in "abc"[: values.shape[1]]])
    return pd.Series(values, index=index, name=name)


# ---- seasons with their harmonics ----

# A level beside the cycle: their components are not exactly orthogonal over
# 217 lagged windows (not a whole number of cycles), so some of the level
# leaks into the season and back, but none into the residual.
@pytest.mark.parametrize("level, leak", [(0.0, 1e-8), (10.0, 0.02)], ids=["no-level", "level"])
def test_a_season_of_three_harmonics_lands_whole_in_the_season(level, leak):
    r = decompose(level + HARMONICS, "ssa", period=PERIOD)
    assert np.abs(r.resid).max() < 1e-8 * np.abs(HARMONICS).max()
    np.testing.assert_allclose(r.season, HARMONICS, rtol=0, atol=leak)
    np.testing.assert_allclose(r.trend, level, rtol=0, atol=leak)
    assert sorted(set(r.details["grouping"]["harmonics"]) - {0}) == [1, 2, 3]
    # The module's own rule keeps only the pair at 1 / period: the other two harmonics stay behind.
    primary = decompose(level + HARMONICS, "ssa", period=PERIOD, season="primary")
    assert np.abs(primary.resid).max() > 1.0


def test_harmonic_grouping_is_the_module_called_with_the_lists_it_reports():
    y = noisy()
    r = decompose(y, "ssa", period=PERIOD)
    grouping = r.details["grouping"]
    again = native.ssa_decompose(y, r.details["window"], r.details["rank"], trend_components=grouping["trend"],
                                 season_components=grouping["season"])
    for part, key in (("trend", "trend"), ("season", "season"), ("resid", "residual")):
        np.testing.assert_array_equal(getattr(r, part), again[key])
    # The elementary components sum to the series and, by the lists, to the season.
    components = np.array([r.components[f"component_{i}"] for i in range(len(r.components))])
    np.testing.assert_allclose(components.sum(axis=0), y, rtol=0, atol=1e-9 * np.abs(y).max())
    np.testing.assert_allclose(components[grouping["season"]].sum(axis=0), r.season, rtol=0, atol=1e-9)
    assert all(abs(f - k / PERIOD) <= 0.25 / PERIOD
               for f, k in zip(grouping["frequencies"], grouping["harmonics"]) if k)


def test_mssa_seasons_take_every_harmonic_of_every_channel():
    channels = np.column_stack([HARMONICS, 2 * HARMONICS, -HARMONICS])
    r = decompose(monthly(channels), "mssa")
    assert r.period == PERIOD and r.details["grouping"]["rule"] == "harmonics"
    assert np.abs(r.resid.to_numpy()).max() < 1e-8 * np.abs(channels).max()
    np.testing.assert_allclose(r.season.to_numpy(), channels, rtol=0, atol=1e-8)


# ---- period ----

FREQUENCIES = [
    ("MS", 12), ("ME", 12), ("QS", 4), ("QE-DEC", 4), ("W", 52), ("W-MON", 52), ("D", 7), ("B", 5), ("h", 24),
    ("min", 60), ("s", 60), ("3MS", 4), ("15min", 4), ("SMS", 24),
]


@pytest.mark.parametrize("freq, period", FREQUENCIES, ids=[f for f, _ in FREQUENCIES])
def test_the_period_comes_from_the_index_frequency(freq, period):
    y = pd.Series(noisy(160), index=pd.date_range("2021-01-04", periods=160, freq=freq))
    r = decompose(y, "stdr")
    assert r.period == period and r.meta["period"] == period
    assert r.details["period"]["source"] == f"index frequency {y.index.freqstr!r}"


@pytest.mark.parametrize("freq, period", [("M", 12), ("Q", 4), ("W", 52), ("D", 7), ("h", 24)])
def test_a_period_index_gives_its_period_too(freq, period):
    y = pd.Series(noisy(160), index=pd.period_range("2021-01", periods=160, freq=freq))
    assert decompose(y, "ma").period == period


def test_an_inferred_frequency_serves_when_the_index_has_none():
    dates = pd.DatetimeIndex(pd.date_range("2021-01-01", periods=48, freq="MS").tolist())
    assert dates.freq is None
    assert decompose(pd.Series(noisy(48), index=dates), "ma").period == 12


NO_PERIOD = [
    ("array", lambda y: y, "the data has no index to take it from"),
    ("irregular", lambda y: pd.Series(y, index=pd.DatetimeIndex(np.sort(
        np.datetime64("2021-01-01") + np.random.default_rng(3).choice(10**4, N, replace=False)))),
     "the index has no regular frequency"),
    ("two-days", lambda y: pd.Series(y, index=pd.date_range("2021-01-01", periods=N, freq="2D")),
     "2 daily steps do not divide the cycle of 7"),
    ("yearly", lambda y: pd.Series(y, index=pd.date_range("1800", periods=N, freq="YS")),
     "a yearly index has no seasonal period"),
]


@pytest.mark.parametrize("data, reason", [c[1:] for c in NO_PERIOD], ids=[c[0] for c in NO_PERIOD])
def test_a_method_that_needs_a_period_says_why_none_was_found(data, reason):
    with pytest.raises(ValueError, match=re.escape("decompose(method='ma') needs a period") + ".*"
                       + re.escape(reason)):
        decompose(data(noisy()), "ma")


def test_a_fractional_period_is_rounded_and_said():
    weekly = pd.Series(noisy(520), index=pd.date_range("2000-01-02", periods=520, freq="W"))
    r = decompose(weekly, "std", period=52.18)
    assert r.period == 52 and r.notes[0] == "The period 52.18 was rounded to 52 samples."
    np.testing.assert_array_equal(r.season, native.std_decompose(weekly.to_numpy(), 52)["season"])


@pytest.mark.parametrize("period", [1, 0.4, -12, float("nan"), "12", True])
def test_a_period_that_is_no_number_of_samples_is_refused(period):
    with pytest.raises(ValueError, match=re.escape("decompose: period must be")):
        decompose(noisy(), "std", period=period)


# ---- missing values ----

def with_gaps(values, positions, infinite=()):
    out = np.array(values, dtype=np.float64)
    out[list(positions)] = np.nan
    out[list(infinite)] = np.inf
    return out


@pytest.mark.parametrize("data, where", [
    (lambda y: monthly(y), "index label 2000-06-01 00:00:00 (row 5)"),
    (lambda y: pd.Series(y, index=[f"day {i}" for i in range(N)]), "index label 'day 5' (row 5)"),
    (lambda y: y, "position 5."),
], ids=["dates", "labels", "array"])
def test_missing_raise_counts_them_and_names_the_first(data, where):
    y = with_gaps(noisy(), [5, 9], infinite=[20])
    with pytest.raises(ValueError) as err:
        decompose(data(y), "ssa", period=PERIOD)
    message = str(err.value)
    assert message.startswith(f"decompose: 3 of {N} values are missing or infinite (2 NaN, 1 infinite); "
                              f"the first at {where}")
    assert 'missing="interpolate"' in message and 'missing="fill"' in message


def test_missing_raise_names_the_channel_of_the_first():
    y = noisy(channels=3)
    y[7, 2] = np.nan
    with pytest.raises(ValueError, match=re.escape("index label 2000-08-01 00:00:00 (row 7, column 'site c')")):
        decompose(monthly(y), "mssa")


def test_interpolation_is_linear_in_time_and_takes_the_nearest_value_at_the_ends():
    days = pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-05", "2024-01-06", "2024-01-16", "2024-01-17",
                             "2024-01-18", "2024-01-20"])
    elapsed = (days - days[0]).days.to_numpy(dtype=np.float64)
    y = pd.Series(with_gaps(3 * elapsed, [0, 2, 3, 7]), index=days)
    r = decompose(y, "ma", period=2, missing="interpolate")
    np.testing.assert_allclose(r.observed.to_numpy(), [3.0, 3.0, 12.0, 15.0, 45.0, 48.0, 51.0, 51.0], rtol=1e-12)
    assert r.filled.tolist() == [True, False, True, True, False, False, False, True]
    assert y.isna().sum() == 4  # the caller's series is left as it was


@pytest.mark.parametrize("settings, tolerance", [
    ({}, 1e-3), pytest.param({"fill_tol": 1e-12, "fill_max_iter": 5000}, 1e-9, marks=SLOW),
], ids=["default", "tight"])
def test_a_gap_in_a_pure_seasonal_signal_is_filled(settings, tolerance):
    gaps = [*range(100, 107), 5, 50, 230]
    r = decompose(with_gaps(HARMONICS, gaps), "ssa", period=PERIOD, missing="fill", **settings)
    amplitude = np.abs(HARMONICS).max()
    assert np.abs(r.observed - HARMONICS).max() < tolerance * amplitude
    assert r.details["fill"]["stopped"] == "tolerance"
    assert np.flatnonzero(r.filled).tolist() == sorted(gaps)
    assert np.abs(r.resid).max() < 10 * tolerance * amplitude


def test_fill_says_when_the_iteration_limit_stopped_it():
    r = decompose(with_gaps(noisy(), range(60, 84)), "ssa", period=PERIOD, missing="fill", fill_max_iter=2,
                  fill_tol=0.0)
    assert r.details["fill"]["stopped"] == "iteration limit" and r.details["fill"]["iterations"] == 2
    assert "the iteration limit of 2 was reached" in r.notes[-1]


def test_fill_of_channels_rebuilds_them_together():
    channels = np.column_stack([HARMONICS, 2 * HARMONICS, -HARMONICS])
    gappy = channels.copy()
    gappy[100:106, 1] = np.nan
    r = decompose(monthly(gappy), "mssa", missing="fill")
    np.testing.assert_allclose(r.observed.to_numpy()[100:106, 1], channels[100:106, 1], rtol=0, atol=1e-2)
    assert r.filled.to_numpy().sum() == 6


# ---- the caller's index and names, through every method ----

METHODS = ["ssa", "std", "stdr", "ma", "vmd", "gabor_cluster"]


@pytest.mark.parametrize("method", tiered(METHODS, ["gabor_cluster"]))
def test_every_method_keeps_the_index_and_name(method):
    y = monthly(noisy(N - 1))  # odd: VMD's modes cover all samples but the last
    r = decompose(y, method)
    assert isinstance(r, Decomposition) and r.method == method
    assert r.observed.index.equals(y.index) and r.observed.name == "level"
    for part in (r.trend, r.season):
        if part is not None:
            assert part.index.equals(y.index) and part.name == "level"
    assert r.resid.index.equals(y.index[: len(r.resid)]) and r.resid.name == "level"
    assert r.seasonal is r.season
    if method == "vmd":
        assert list(r.modes.columns) == ["mode_0", "mode_1", "mode_2"] and len(r.modes) == N - 1 - 1
        np.testing.assert_allclose(r.modes.sum(axis=1) + r.resid, y.iloc[:-1], rtol=1e-12)
    else:
        np.testing.assert_allclose(r.trend + r.season + r.resid, y, rtol=1e-12)


@pytest.mark.parametrize("method", METHODS)
def test_every_method_returns_arrays_for_arrays(method):
    y = noisy()
    r = decompose(y, method, period=PERIOD)
    assert all(type(p) is np.ndarray for p in (r.observed, r.resid))
    assert r.modes is not None if method == "vmd" else type(r.season) is np.ndarray


def test_mssa_keeps_the_channel_names():
    y = monthly(noisy(channels=3))
    r = decompose(y, "mssa")
    for part in (r.observed, r.trend, r.season, r.resid):
        assert list(part.columns) == ["site a", "site b", "site c"] and part.index.equals(y.index)
    assert list(r.components["mode_0"].columns) == ["site a", "site b", "site c"]
    assert r.to_frame()["season"].columns.tolist() == ["site a", "site b", "site c"]


def test_a_one_column_frame_is_one_series_under_its_name():
    frame = monthly(noisy()).to_frame()
    r = decompose(frame, "ssa")
    assert isinstance(r.season, pd.Series) and r.season.name == "level"


def test_to_frame_holds_the_observed_series_and_parts_on_the_index():
    y = monthly(noisy())
    frame = decompose(y, "ssa").to_frame()
    assert list(frame.columns) == ["observed", "trend", "season", "resid"]
    assert frame.index.equals(y.index)
    np.testing.assert_array_equal(frame["observed"], y)


def test_a_result_is_frozen():
    r = decompose(noisy(), "std", period=PERIOD)
    with pytest.raises(AttributeError):
        r.trend = None


# ---- refusals ----

REFUSALS = [
    ("method", lambda: decompose(noisy(), "stl"), ValueError, "decompose: unknown method 'stl'; choose one of"),
    ("missing", lambda: decompose(noisy(), "ssa", missing="drop"), ValueError, "unknown missing='drop'"),
    ("season", lambda: decompose(noisy(), "ssa", period=12, season="all"), ValueError, "unknown season='all'"),
    ("mssa-one", lambda: decompose(noisy(), "mssa"), ValueError, "decompose(method='mssa') needs two or more"),
    ("ssa-many", lambda: decompose(noisy(channels=2), "ssa"), ValueError, "decompose(method='ssa') takes one series"),
    ("text", lambda: decompose(["a", "b"], "ssa"), ValueError, "decompose: the data must be numbers"),
    ("dates", lambda: decompose(pd.DataFrame({"when": pd.date_range("2000", periods=3), "v": [1.0, 2, 3]}), "ssa"),
     ValueError, "the column 'when' holds datetime64[us] values, not numbers; make it the index"),
    ("primary", lambda: decompose(noisy(), "ssa", primary_period=12), TypeError, "sets primary_period itself"),
    ("harmonics", lambda: decompose(noisy(), "ssa", season="harmonics"), ValueError, "season='harmonics') needs a"),
    ("model", lambda: decompose(noisy(), "gabor_cluster", mu=np.zeros(3)), ValueError, "pass all of centroids"),
    ("empty", lambda: decompose(np.full(48, np.nan), "ssa", missing="fill"), ValueError, "needs some finite values"),
]


@pytest.mark.parametrize("call, error, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_bad_calls_are_refused_with_what_to_do(call, error, message):
    with pytest.raises(error, match=re.escape(message)):
        call()


# ---- figures ----

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")


@pytest.fixture
def figure():
    import matplotlib.pyplot as plt

    made = []
    yield made.append
    for fig in made:
        plt.close(fig)


@pytest.mark.parametrize("index", [
    pd.period_range("1990-01", periods=N, freq="M"),
    pd.date_range("1990-01-01", periods=N, freq="MS", tz="Europe/Paris"),
    pd.RangeIndex(N),
], ids=["period", "dates-tz", "range"])
def test_plot_draws_on_the_callers_index_with_titles_and_units(index, figure):
    y = pd.Series(with_gaps(noisy(), [30, 31]), index=index, name="level")
    fig = decompose(y, "ssa", period=PERIOD, missing="fill").plot(unit="K")
    figure(fig)
    assert [ax.get_title() for ax in fig.axes] == ["observed", "trend", "season", "residual"]
    assert {ax.get_ylabel() for ax in fig.axes} == {"K"}
    assert fig.get_suptitle() == "ssa, period 12 samples, missing values filled"
    line, marks = fig.axes[0].get_lines()
    x = line.get_xdata()
    if isinstance(index, pd.RangeIndex):
        np.testing.assert_array_equal(x, np.arange(N))
    else:
        assert pd.Timestamp(x[0]) == pd.Timestamp("1990-01-01")
    assert len(marks.get_xdata()) == 2 and marks.get_label() == "filled (2)"


def test_plot_of_arrays_counts_samples(figure):
    fig = decompose(noisy(), "vmd").plot()
    figure(fig)
    assert fig.axes[-1].get_xlabel() == "sample"
    assert fig.axes[2].get_title().startswith("mode 0 (")
