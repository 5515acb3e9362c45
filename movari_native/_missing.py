"""Missing and infinite values: refused with their count and place, interpolated in time, or filled by SSA."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np
from numpy.typing import NDArray

import _movari_native as native

MISSING = ("raise", "interpolate", "fill")


def refuse(values: NDArray[np.float64], bad: NDArray[np.bool_], index: Any, columns: list[str] | None) -> ValueError:
    """The error of missing="raise": how many values are missing or infinite, the first one's label, the choices."""
    rows, cols = np.nonzero(bad.reshape(len(bad), -1))
    row, col = int(rows[0]), int(cols[0])
    label = index[row] if index is not None else row
    label = repr(label) if isinstance(label, str) else str(label)
    where = f"index label {label} (row {row}" if index is not None else f"position {row} ("
    where += f", column {columns[col]!r})" if columns is not None and values.ndim == 2 else ")"
    where = where.replace(" ()", "")
    nan = int(np.isnan(values).sum())
    return ValueError(
        f"decompose: {int(bad.sum())} of {values.size} values are missing or infinite ({nan} NaN, "
        f"{int(bad.sum()) - nan} infinite); the first at {where}. Pass missing=\"interpolate\" for linear "
        f"interpolation in time, missing=\"fill\" for iterative SSA gap filling, or remove them first.")


def time_positions(index: Any, length: int) -> NDArray[np.float64]:
    """The position of every sample in time: nanoseconds for dates and periods, the values of a numeric index, else 0, 1, ..."""
    if index is None:
        return np.arange(length, dtype=np.float64)
    import pandas as pd

    if isinstance(index, pd.PeriodIndex):
        index = index.to_timestamp(how="start")
    if isinstance(index, pd.DatetimeIndex):
        return np.asarray(index.asi8, dtype=np.float64)
    if pd.api.types.is_numeric_dtype(index.dtype) and not pd.api.types.is_bool_dtype(index.dtype):
        return np.asarray(index.to_numpy(dtype=np.float64), dtype=np.float64)
    return np.arange(length, dtype=np.float64)


def interpolate(values: NDArray[np.float64], bad: NDArray[np.bool_], t: NDArray[np.float64]) -> NDArray[np.float64]:
    """Linear interpolation in time t over the bad values of each column; before the first and after the last good value, the nearest one."""
    out = values.copy()
    for col, gaps in zip(out.reshape(len(out), -1).T, bad.reshape(len(bad), -1).T):
        if gaps.any():
            col[gaps] = np.interp(t[gaps], t[~gaps], col[~gaps])
    return out


class Fill(NamedTuple):
    """The filled series and how the iteration ended."""

    values: NDArray[np.float64]
    iterations: int
    max_change: float
    stopped: str


def local_means(values: NDArray[np.float64], bad: NDArray[np.bool_], width: int) -> NDArray[np.float64]:
    """The mean of the good values of each column within a centred window of ``width`` samples (the column's mean where none is)."""
    good = ~bad
    kernel = np.ones(width)
    out = np.empty_like(values)
    for o, v, g in zip(out.reshape(len(out), -1).T, values.reshape(len(values), -1).T, good.reshape(len(good), -1).T):
        sums = np.convolve(np.where(g, v, 0.0), kernel, mode="same")
        counts = np.convolve(g.astype(np.float64), kernel, mode="same")
        o[:] = np.where(counts > 0.5, sums / np.maximum(counts, 1.0), v[g].mean())
    return out


def ssa_fill(values: NDArray[np.float64], bad: NDArray[np.bool_], window: int, rank: int, tol: float,
             max_iter: int, speed: dict[str, Any]) -> Fill:
    """Iterative SSA gap filling.

    The gaps start at the local mean of the good values around them; then
    the series is rebuilt from its ``rank`` leading components
    (``ssa_decompose``, or ``mssa_decompose`` for several channels, their
    sum being the trend of an explicit trend list) and only the gap values
    are replaced, until the largest change of a gap value is at most ``tol``
    times the good values' standard deviation, or ``max_iter`` rebuilds.
    """
    good = values[~bad]
    if good.size == 0:
        raise ValueError("decompose: missing=\"fill\" needs some finite values; every value is missing or infinite.")
    x = values.copy()
    x[bad] = local_means(values, bad, window)[bad]
    limit = tol * float(good.std())
    rebuild = native.ssa_decompose if x.ndim == 1 else native.mssa_decompose
    change = float("inf")
    for iteration in range(1, max_iter + 1):
        leading = rebuild(x, window, rank, trend_components=list(range(rank)), **speed)["trend"][bad]
        change = float(np.max(np.abs(leading - x[bad])))
        x[bad] = leading
        if change <= limit:
            return Fill(x, iteration, change, "tolerance")
    return Fill(x, max_iter, change, "iteration limit")
