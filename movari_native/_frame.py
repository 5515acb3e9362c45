"""A decomposition result as a pandas DataFrame."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from movari_native._parts import channel_names, check_length, missing_extra, parts_of

if TYPE_CHECKING:
    import pandas as pd


def to_frame(
    result: Mapping[str, object],
    index: ArrayLike | pd.Index[Any] | None = None,
    channels: Sequence[str] | None = None,
) -> pd.DataFrame:
    """A decomposition result as a pandas DataFrame, one column per series.

    - One series (``ssa_decompose``, ``std_decompose``,
      ``ma_baseline_decompose``, ``gabor_cluster_decompose``): the columns
      ``trend``, ``season`` and ``residual``.
    - ``mssa_decompose``: two-level columns (part, channel), the parts in
      that order, the channels under each part.
    - ``vmd_decompose``: one column per mode, ``mode_0``, ``mode_1``, ...

    The "components" and "meta" entries stay in the result. The frame holds
    copies: changing it leaves the result as it is.

    Parameters
    ----------
    result
        The dict a decomposition returned.
    index
        The frame's index, one entry per sample, for example the
        ``DatetimeIndex`` of the series that was decomposed; ``None`` for
        0, 1, ... A series of odd length T gives ``vmd_decompose`` modes of
        T - 1 samples: pass ``index[:-1]`` then.
    channels
        Names of the MSSA channels (default "0", "1", ...).

    Returns
    -------
    pandas.DataFrame

    Raises
    ------
    ImportError
        Without pandas (``pip install "movari-native[pandas]"``).
    TypeError
        For a dict that is not a decomposition result.
    ValueError
        For an index or channel names whose length does not fit the result.

    Examples
    --------
    >>> import numpy as np, pandas as pd, _movari_native as mn
    >>> days = pd.date_range("2024-01-01", periods=28, freq="D")
    >>> y = 5 + np.sin(2 * np.pi * np.arange(28) / 7)
    >>> frame = to_frame(mn.std_decompose(y, 7), index=days)
    >>> list(frame.columns), frame.index[0]
    (['trend', 'season', 'residual'], Timestamp('2024-01-01 00:00:00'))
    """
    try:
        import pandas as pd
    except ImportError as exc:
        raise missing_extra("to_frame", "pandas", "pandas") from exc
    parts = parts_of(result, "to_frame")
    if index is None:
        rows: pd.Index[Any] = pd.RangeIndex(len(parts[0].values))
    else:
        rows = index if isinstance(index, pd.Index) else pd.Index(np.asarray(index))
    check_length(len(rows), len(parts[0].values), "index", "to_frame")
    if parts[0].values.ndim == 1:
        return pd.DataFrame({p.name: p.values.copy() for p in parts}, index=rows)
    names = channel_names(parts[0].values.shape[1], channels, "to_frame")
    columns = pd.MultiIndex.from_product([[p.name for p in parts], names], names=["part", "channel"])
    return pd.DataFrame(np.concatenate([p.values for p in parts], axis=1), index=rows, columns=columns)
