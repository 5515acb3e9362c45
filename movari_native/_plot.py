"""A decomposition result as a matplotlib Figure."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, cast

import numpy as np
from numpy.typing import ArrayLike

from movari_native._parts import Part, channel_names, check_length, parts_of, pyplot

if TYPE_CHECKING:
    from matplotlib.figure import Figure


def plot(
    result: Mapping[str, object],
    y: ArrayLike | None = None,
    *,
    index: ArrayLike | None = None,
    unit: str | None = None,
    title: str | None = None,
    xlabel: str | None = None,
    channels: Sequence[str] | None = None,
    figsize: tuple[float, float] | None = None,
) -> Figure:
    """A decomposition result drawn as stacked panels on one time axis.

    The first panel is the observed series ``y`` when given; then one panel
    per part (trend, season, residual) or, for ``vmd_decompose``, per mode
    with its centre frequency. Every panel has a title and a y-axis label
    (``unit``); MSSA channels are lines of one panel with a legend. The figure
    is made by ``matplotlib.pyplot``, so ``plt.show()`` shows it; save it with
    ``fig.savefig(path)`` and release it with ``plt.close(fig)``.

    Parameters
    ----------
    result
        The dict a decomposition returned.
    y
        The observed series, of the parts' shape; ``None`` leaves its panel out.
    index
        The time of each sample, for the x-axis (numbers, dates or a pandas
        index); ``None`` for 0, 1, ...
    unit
        The y-axis label of every panel, the unit of the series (for example
        "ppm"); ``None`` for "value".
    title
        The figure's title; ``None`` for the result's method.
    xlabel
        The x-axis label; ``None`` for "sample" without an index, none with one.
    channels
        Names of the MSSA channels, for the legend (default "0", "1", ...).
    figsize
        Width and height in inches; ``None`` for 10 wide and 1.9 per panel.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ImportError
        Without matplotlib (``pip install "movari-native[plot]"``).
    TypeError
        For a dict that is not a decomposition result.
    ValueError
        For an observed series, index or channel names that do not fit the result.
    """
    plt = pyplot("plot")
    parts = parts_of(result, "plot")
    samples = len(parts[0].values)
    if y is not None:
        observed = np.asarray(y, dtype=np.float64)
        check_length(len(observed), samples, "observed series", "plot")
        if observed.shape != parts[0].values.shape:
            raise ValueError(f"plot: the observed series has shape {observed.shape}, "
                             f"the parts {parts[0].values.shape}.")
        parts.insert(0, Part("observed", "observed", observed))
    x = np.arange(samples) if index is None else np.asarray(index)
    check_length(len(x), samples, "index", "plot")
    labels = None if parts[0].values.ndim == 1 else channel_names(parts[0].values.shape[1], channels, "plot")

    fig, axes = plt.subplots(len(parts), 1, sharex=True, squeeze=False, layout="constrained",
                             figsize=figsize or (10.0, 0.6 + 1.9 * len(parts)))
    for ax, part in zip(axes[:, 0], parts):
        lines = ax.plot(x, part.values, lw=0.9)
        ax.set_title(part.title, fontsize="medium")
        ax.set_ylabel(unit or "value")
        ax.grid(alpha=0.3)
        if labels is not None:
            for line, label in zip(lines, labels):
                line.set_label(label)
    if labels is not None:
        axes[0, 0].legend(loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel(xlabel if xlabel is not None else ("sample" if index is None else ""))
    meta = result.get("meta")
    method = meta.get("method") if isinstance(meta, Mapping) else None
    fig.suptitle(title if title is not None else str(method or "decomposition"))
    return cast("Figure", fig)
