"""plot: the observed series, then one titled, labelled panel per part or mode."""

import numpy as np
import pytest

import _movari_native as native
from movari_native import plot

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
plt = pytest.importorskip("matplotlib.pyplot")


@pytest.fixture
def draw():
    figures = []

    def make(*args, **kwargs):
        figures.append(plot(*args, **kwargs))
        return figures[-1]

    yield make
    for fig in figures:
        plt.close(fig)


def panels(fig):
    return [(ax.get_title(), ax.get_ylabel()) for ax in fig.axes]


def test_observed_then_the_three_parts(draw, co2):
    r = native.ssa_decompose(co2, 36, 8, primary_period=12)
    years = 1959 + np.arange(468) / 12
    fig = draw(r, co2, index=years, unit="ppm", xlabel="year")
    assert panels(fig) == [(p, "ppm") for p in ("observed", "trend", "season", "residual")]
    for ax, want in zip(fig.axes, (co2, r["trend"], r["season"], r["residual"])):
        (line,) = ax.get_lines()
        np.testing.assert_array_equal(line.get_xdata(), years)
        np.testing.assert_array_equal(line.get_ydata(), want)
    assert fig.axes[-1].get_xlabel() == "year" and fig.get_suptitle() == "SSA_NATIVE"


def test_without_the_observed_series_and_unit(draw, co2):
    fig = draw(native.std_decompose(co2, 12), title="CO2")
    assert panels(fig) == [(p, "value") for p in ("trend", "season", "residual")]
    assert fig.axes[-1].get_xlabel() == "sample" and fig.get_suptitle() == "CO2"


def test_one_panel_per_vmd_mode_with_its_frequency(draw, co2):
    r = native.vmd_decompose(co2 - co2.mean(), 2000.0, 0.0, 3, 0, 1, 1e-7)
    fig = draw(r, unit="ppm")
    assert [title for title, _ in panels(fig)] == [f"mode {k} ({w:.4g} cycles/sample)" for k, w in enumerate(r["omega"][0])]
    for ax, mode in zip(fig.axes, r["modes"]):
        np.testing.assert_array_equal(ax.get_lines()[0].get_ydata(), mode)


def test_mssa_channels_are_lines_of_each_panel_with_a_legend(draw):
    t = np.arange(60.0)
    y = np.column_stack([np.sin(2 * np.pi * t / 12) + 0.1 * t, 2 * np.cos(2 * np.pi * t / 12)])
    r = native.mssa_decompose(y, 24, 4, primary_period=12)
    fig = draw(r, y, channels=["north", "south"], unit="deaths")
    assert [len(ax.get_lines()) for ax in fig.axes] == [2, 2, 2, 2]
    assert [text.get_text() for text in fig.axes[0].get_legend().get_texts()] == ["north", "south"]
    np.testing.assert_array_equal(fig.axes[2].get_lines()[1].get_ydata(), r["season"][:, 1])


@pytest.mark.parametrize("y, index, message", [
    (np.zeros(23), None, "the observed series has 23 entries, the result 24 samples."),
    (np.zeros((24, 2)), None, r"the observed series has shape \(24, 2\), the parts \(24,\)."),
    (None, np.arange(25), "the index has 25 entries, the result 24 samples"),
], ids=["observed-length", "observed-shape", "index-length"])
def test_refusals(y, index, message):
    with pytest.raises(ValueError, match=message):
        plot(native.std_decompose(np.arange(24.0), 12), y, index=index)
    assert plt.get_fignums() == []
