"""to_frame: a result's series as DataFrame columns on the caller's index."""

import numpy as np
import pytest

import _movari_native as native
from movari_native import to_frame

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module

pd = pytest.importorskip("pandas")

MONTHS = pd.date_range("1959-01-01", periods=468, freq="MS", name="month")


def test_one_series_on_a_datetime_index(co2):
    r = native.ssa_decompose(co2, 36, 8, primary_period=12)
    frame = to_frame(r, MONTHS)
    assert list(frame.columns) == ["trend", "season", "residual"]
    assert frame.index.equals(MONTHS) and frame.index.freq == MONTHS.freq and frame.index.name == "month"
    for part in frame.columns:
        assert frame[part].to_numpy().tobytes() == r[part].tobytes()
    frame.iloc[0, 0] = -1.0  # the frame holds copies
    assert r["trend"][0] != -1.0


def test_without_an_index_the_rows_are_numbered(co2):
    frame = to_frame(native.std_decompose(co2, 12))
    assert frame.index.equals(pd.RangeIndex(468))


def test_mssa_columns_are_part_then_channel():
    t = np.arange(60.0)
    y = np.column_stack([np.sin(2 * np.pi * t / 12) + 0.1 * t, 2 * np.cos(2 * np.pi * t / 12)])
    r = native.mssa_decompose(y, 24, 4, primary_period=12)
    frame = to_frame(r, MONTHS[:60], channels=["north", "south"])
    assert frame.columns.names == ["part", "channel"]
    assert list(frame.columns) == [(p, c) for p in ("trend", "season", "residual") for c in ("north", "south")]
    for (part, channel), column in frame.items():
        np.testing.assert_array_equal(column.to_numpy(), r[part][:, ["north", "south"].index(channel)])
    assert list(to_frame(r).columns.get_level_values("channel")[:2]) == ["0", "1"]


def test_vmd_modes_are_columns_and_an_odd_length_needs_the_shorter_index(co2):
    r = native.vmd_decompose(co2[:467] - co2.mean(), 2000.0, 0.0, 3, 0, 1, 1e-7)
    assert r["modes"].shape == (3, 466)
    with pytest.raises(ValueError, match=r"the index has 467 entries, the result 466 samples \(vmd_decompose "):
        to_frame(r, MONTHS[:467])
    frame = to_frame(r, MONTHS[:466])
    assert list(frame.columns) == ["mode_0", "mode_1", "mode_2"]
    np.testing.assert_array_equal(frame.to_numpy(), r["modes"].T)


@pytest.mark.parametrize("result, kwargs, error, message", [
    ({"trend": np.zeros(3)}, {}, TypeError, 'a dict with "trend", "season" and "residual", or "modes"'),
    (native.std_decompose(np.arange(24.0), 12), {"index": MONTHS[:10]}, ValueError,
     "the index has 10 entries, the result 24 samples."),
    (native.mssa_decompose(np.random.default_rng(1).normal(size=(30, 2)), 6, 2), {"channels": ["a"]}, ValueError,
     "1 channel names for 2 channels"),
    ({"trend": np.zeros(3), "season": np.zeros(3), "residual": np.zeros(4)}, {}, ValueError, "must have one shape"),
], ids=["not-a-result", "index-length", "channel-names", "ragged-parts"])
def test_refusals(result, kwargs, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        to_frame(result, **kwargs)
