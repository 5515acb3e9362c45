"""The result of ``decompose``: the parts of a series on the caller's index."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, cast

import numpy as np

from movari_native._parts import missing_extra, pyplot

if TYPE_CHECKING:
    import pandas as pd
    from matplotlib.figure import Figure

PART_NAMES = ("trend", "season", "resid")


@dataclass(frozen=True, eq=False)
class Decomposition:
    """A series split into parts, with what the module and this layer decided.

    Each part is a pandas object on the caller's index and column names when
    the input was one (a Series for one series, a DataFrame with the channel
    names for MSSA), a NumPy array otherwise; a part the method does not
    produce is ``None``.

    Attributes
    ----------
    observed
        The series as decomposed: with the missing values filled or
        interpolated when ``missing`` was not "raise".
    trend, season, resid
        The parts; ``observed == trend + season + resid`` up to rounding
        (for VMD, ``resid`` is what the modes leave of ``observed``).
        ``seasonal`` is another name of ``season``.
    modes
        VMD's modes, one column per mode (``mode_0``, ``mode_1``, ...), or
        ``None``.
    components
        The method's components, or ``None``: the MSSA modes (``mode_<i>``,
        each of ``observed``'s shape), the STD descriptors, the Gabor
        clusters (``Cluster_<k>``).
    meta
        The module's diagnostics, as it returned them.
    method
        The method's name as ``decompose`` takes it ("ssa", "mssa", ...).
    period
        The seasonal period in samples the method used, or ``None``.
    missing
        How missing values were handled: "raise", "interpolate" or "fill".
    raw
        The module's own result, untouched.
    filled
        Boolean mask of ``observed``'s shape, true where a value was missing
        and has been filled or interpolated; ``None`` when none was.
    details
        What this layer decided: where the period came from (and what it was
        before rounding), the SSA grouping and the component frequencies it
        used, the gap filling's iterations and which stopping rule ended it.
    notes
        The same decisions as sentences, for a reader.
    """

    observed: Any
    trend: Any = None
    season: Any = None
    resid: Any = None
    modes: Any = None
    components: Mapping[str, Any] | None = None
    meta: Mapping[str, Any] = field(default_factory=dict)
    method: str = ""
    period: int | None = None
    missing: str = "raise"
    raw: Mapping[str, Any] = field(default_factory=dict)
    filled: Any = None
    details: Mapping[str, Any] = field(default_factory=dict)
    notes: tuple[str, ...] = ()

    @property
    def seasonal(self) -> Any:
        """The season, under the name other decomposition results use."""
        return self.season

    def to_frame(self) -> pd.DataFrame:
        """The observed series and the parts as one pandas DataFrame.

        Columns ``observed``, ``trend``, ``season``, ``resid`` (the parts the
        method has), then ``mode_0``, ``mode_1``, ... for VMD; two-level
        columns (part, channel) for MSSA. The index is the caller's (0, 1, ...
        for NumPy input); rows the parts do not cover (VMD's last sample of
        an odd-length series) are NaN. The frame holds copies.

        Raises
        ------
        ImportError
            Without pandas (``pip install "movari-native[pandas]"``).
        """
        try:
            import pandas as pd
        except ImportError as exc:
            raise missing_extra("Decomposition.to_frame", "pandas", "pandas") from exc
        named = {name: _as_pandas(value, self.observed) for name, value in self._panels()}
        if all(isinstance(v, pd.DataFrame) for v in named.values()) and self.modes is None:
            return pd.concat(named, axis=1, names=["part", "channel"]).copy()
        columns: dict[str, pd.Series[Any]] = {}
        for name, value in named.items():
            if isinstance(value, pd.DataFrame):
                columns.update({str(c): value[c] for c in value.columns})
            else:
                columns[name] = value
        return pd.DataFrame(columns).reindex(named["observed"].index).copy()

    def plot(
        self,
        *,
        unit: str | None = None,
        title: str | None = None,
        figsize: tuple[float, float] | None = None,
    ) -> Figure:
        """The observed series and the parts as stacked panels on one time axis.

        The x-axis is the caller's index: dates for a DatetimeIndex or a
        PeriodIndex (drawn at each period's start), numbers otherwise, the
        sample number for NumPy input. Filled or interpolated values are
        marked on the observed panel. Every panel has a title and the y label
        ``unit``; the figure is made by ``matplotlib.pyplot``
        (``plt.show()`` shows it, ``plt.close(fig)`` releases it).

        Parameters
        ----------
        unit
            The unit of the series, for the y labels (for example "ppm");
            ``None`` for "value".
        title
            The figure's title; ``None`` for the method, its period and the
            handling of missing values.
        figsize
            Width and height in inches; ``None`` for 10 wide and 1.9 per panel.

        Raises
        ------
        ImportError
            Without matplotlib (``pip install "movari-native[plot]"``).
        """
        plt = pyplot("Decomposition.plot")
        panels = self._panels()
        fig, axes = plt.subplots(len(panels), 1, sharex=True, squeeze=False, layout="constrained",
                                 figsize=figsize or (10.0, 0.6 + 1.9 * len(panels)))
        names = _channel_labels(self.observed)
        for ax, (name, value) in zip(axes[:, 0], panels):
            x, y = _plot_axes(value)
            lines = ax.plot(x, y, lw=0.9)
            for line, label in zip(lines, names or []):
                line.set_label(label)
            ax.set_title(_panel_title(name, self.meta), fontsize="medium")
            ax.set_ylabel(unit or "value")
            ax.grid(alpha=0.3)
        if self.filled is not None and np.asarray(self.filled).any():
            x, y = _plot_axes(self.observed)
            mask = np.asarray(self.filled, dtype=bool)
            rows = mask if mask.ndim == 1 else mask.any(axis=1)
            marked = np.where(mask, y, np.nan) if mask.ndim == 2 else y[rows]
            kind = "filled" if self.missing == "fill" else "interpolated"
            axes[0, 0].plot(x if mask.ndim == 2 else x[rows], marked, "o", ms=2.5, color="tab:red",
                            label=f"{kind} ({int(mask.sum())})")
            axes[0, 0].legend(loc="upper right", fontsize="small")
        elif names:
            axes[0, 0].legend(loc="upper right", fontsize="small")
        axes[-1, 0].set_xlabel(_index_label(self.observed))
        fig.suptitle(title if title is not None else self._title())
        return cast("Figure", fig)

    def _panels(self) -> list[tuple[str, Any]]:
        panels = [("observed", self.observed)]
        panels += [(name, getattr(self, name)) for name in PART_NAMES if getattr(self, name) is not None]
        if self.modes is not None:
            modes = self.modes
            columns = getattr(modes, "columns", None)
            for k in range(np.shape(modes)[1]):
                panels.append((str(columns[k]) if columns is not None else f"mode_{k}",
                               modes.iloc[:, k] if columns is not None else modes[:, k]))
        return panels

    def _title(self) -> str:
        parts = [self.method or "decomposition"]
        if self.period is not None:
            parts.append(f"period {self.period} samples")
        if self.filled is not None and np.asarray(self.filled).any():
            parts.append(f"missing values {'filled' if self.missing == 'fill' else 'interpolated'}")
        return ", ".join(parts)


def _as_pandas(value: Any, observed: Any) -> Any:
    """A part as a pandas object: itself when it is one, else on 0, 1, ..."""
    import pandas as pd

    if isinstance(value, pd.Series | pd.DataFrame):
        return value
    array = np.asarray(value)
    return pd.Series(array) if array.ndim == 1 else pd.DataFrame(array)


def _plot_axes(value: Any) -> tuple[Any, Any]:
    """x and y of a part for matplotlib: a PeriodIndex at its periods' start, a tz-aware one in its wall time."""
    index = getattr(value, "index", None)
    y = np.asarray(value, dtype=np.float64)
    if index is None:
        return np.arange(len(y)), y
    import pandas as pd

    if isinstance(index, pd.PeriodIndex):
        index = index.to_timestamp(how="start")
    if isinstance(index, pd.DatetimeIndex) and index.tz is not None:
        index = index.tz_localize(None)
    if isinstance(index, pd.DatetimeIndex) or pd.api.types.is_numeric_dtype(index.dtype):
        return index.to_numpy(), y
    return np.arange(len(y)), y


def _index_label(observed: Any) -> str:
    index = getattr(observed, "index", None)
    if index is None:
        return "sample"
    import pandas as pd

    if isinstance(index, pd.DatetimeIndex | pd.PeriodIndex):
        zone = f" ({index.tz})" if isinstance(index, pd.DatetimeIndex) and index.tz is not None else ""
        return f"{index.name or 'time'}{zone}"
    if pd.api.types.is_numeric_dtype(index.dtype):
        return str(index.name or "sample")
    return f"position in {index.name or 'the index'}"


def _channel_labels(observed: Any) -> list[str] | None:
    if np.ndim(observed) != 2:
        return None
    columns = getattr(observed, "columns", None)
    return [str(c) for c in columns] if columns is not None else [str(c) for c in range(np.shape(observed)[1])]


def _panel_title(name: str, meta: Mapping[str, Any]) -> str:
    omega = meta.get("omega")
    if name.startswith("mode_") and isinstance(omega, list):
        k = int(name.removeprefix("mode_"))
        if k < len(omega):
            return f"{name.replace('_', ' ')} ({omega[k]:.4g} cycles/sample)"
    return {"resid": "residual"}.get(name, name)
