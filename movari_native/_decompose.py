"""``decompose``: every method of the module on a series as analysts hold it, with its index, gaps and period."""

from __future__ import annotations

import math
import operator
import sys
from collections.abc import Callable
from typing import Any, NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

import _movari_native as native
from movari_native._decomposition import Decomposition
from movari_native._gabor import fit_gabor_clusters
from movari_native._missing import MISSING, interpolate, refuse, ssa_fill, time_positions
from movari_native._period import resolve_period
from movari_native._stft import window_samples

METHODS = ("ssa", "mssa", "std", "stdr", "ma", "vmd", "gabor_cluster")
SEASONS = ("harmonics", "primary")
# The VMD settings a call leaves out: a moderate bandwidth penalty, no dual
# ascent, three modes, centre frequencies spread evenly, a tight tolerance.
VMD_DEFAULTS = {"alpha": 2000.0, "tau": 0.0, "K": 3, "DC": 0, "init": 1, "tol": 1e-7}


class Series(NamedTuple):
    """The data as float64 samples, (n,) or (n, channels), with the pandas index and names it came with."""

    values: NDArray[np.float64]
    index: Any  # a pandas Index, or None for array input
    name: Any  # a Series' name, or the DataFrame's column labels
    frame: bool  # whether the parts are DataFrames (several channels)

    def wrap(self, values: NDArray[np.float64] | NDArray[np.bool_], rows: int | None = None,
             columns: list[str] | None = None) -> Any:
        """Samples on the caller's index (its first ``rows``) and names (or ``columns``), or the array itself."""
        if self.index is None:
            return values
        import pandas as pd

        index = self.index if rows is None else self.index[:rows]
        if values.ndim == 2:
            return pd.DataFrame(values, index=index, columns=self.name if columns is None else columns)
        return pd.Series(values, index=index, name=self.name)


class Parts(NamedTuple):
    """What a method returns, before it is put on the caller's index."""

    raw: Any
    trend: NDArray[np.float64] | None
    season: NDArray[np.float64] | None
    resid: NDArray[np.float64]
    period: int | None
    modes: NDArray[np.float64] | None = None
    components: dict[str, NDArray[np.float64]] | None = None
    details: dict[str, Any] = {}
    notes: tuple[str, ...] = ()


def decompose(
    data: ArrayLike | Any,
    method: str,
    *,
    period: float | None = None,
    missing: str = "raise",
    **options: Any,
) -> Decomposition:
    """A series split into trend, season and residual (or modes), on the caller's index.

    Parameters
    ----------
    data
        A pandas Series, a DataFrame (one column per channel: several for
        ``method="mssa"``, one otherwise) or anything array-like, (n,) or
        (n, channels). Not modified.
    method
        - ``"ssa"``: ``ssa_decompose``; with a period, the season holds every
          component at a harmonic of it (``season="harmonics"``, below).
        - ``"mssa"``: ``mssa_decompose``, the channels sharing their modes;
          seasons as for "ssa".
        - ``"std"``, ``"stdr"``: ``std_decompose`` with that variant (a period
          of ``None`` lets it detect one).
        - ``"ma"``: ``ma_baseline_decompose``; ``trend_window`` defaults to
          the period.
        - ``"vmd"``: ``vmd_decompose``; defaults ``alpha=2000.0``,
          ``tau=0.0``, ``K=3``, ``DC=0``, ``init=1``, ``tol=1e-7``. The
          modes are the result; ``resid`` is what they leave.
        - ``"gabor_cluster"``: ``gabor_cluster_decompose``; ``win_len``
          defaults to four periods (64 samples without one, at most the
          series), ``hop`` to a quarter of it, ``n_fft`` to the next power
          of two, ``window`` to "hann", ``use_log_amp`` to True; the
          ``centroids``, ``mu`` and ``sigma`` are fitted by
          ``fit_gabor_clusters`` (``n_clusters=3``, ``seed=0``) unless given.
    period
        Samples per seasonal cycle. ``None``: from the index's frequency
        (12 for monthly data, 4 quarterly, 52 weekly, 7 daily, 5 business
        daily, 24 hourly, 60 minutely and secondly; a multiple such as "3MS"
        divides the cycle); none for a yearly index or array input. A period
        that is not a whole number is rounded, and the result's ``notes`` say
        so.
    missing
        What to do with NaN and infinite values:

        - ``"raise"``: a ValueError with their count and the label of the
          first;
        - ``"interpolate"``: linear interpolation in time (the index's time
          stamps, or its numbers), each end from the nearest value;
        - ``"fill"``: iterative SSA gap filling: the gaps start at the local
          mean, then the series is rebuilt from its ``fill_rank`` leading
          components (``ssa_decompose``; ``mssa_decompose`` for several
          channels) with a ``fill_window`` embedding and only the gaps are
          replaced, until the largest change of a gap value is at most
          ``fill_tol`` times the series' standard deviation (default 1e-4)
          or after ``fill_max_iter`` rebuilds (default 200).
          ``fill_window`` defaults to two periods (at most half the series;
          a third of it up to 120 without a period), ``fill_rank`` to 6 (a
          trend pair and two harmonics) or 2 without a period.
          ``details["fill"]`` says which rule stopped it.

        The positions changed are ``filled``, a boolean mask.
    **options
        The module function's own keyword arguments, with its names and
        defaults (for "ssa" and "mssa": ``window``, default twice the period
        or a third of the series up to 120, and ``rank``, default the
        window, capped by the trajectory matrix, or 4 without a period);
        ``season``: ``"harmonics"`` (default with a period) or
        ``"primary"``, the module's own rule around ``1 / period``; the
        ``fill_*`` settings above; for "gabor_cluster", ``n_clusters`` and
        ``seed`` of the fit. The period goes in ``period``, never as
        ``primary_period``, ``season_period`` or std's ``period``.

    Returns
    -------
    Decomposition
        pandas objects on the caller's index and names for pandas input,
        NumPy arrays otherwise.

    Raises
    ------
    ValueError
        For an unknown method or missing mode, data of the wrong shape or
        not numeric, a method that needs a period none can be found for,
        missing values with ``missing="raise"``, and what the module refuses.
    TypeError
        For an option the method does not take.

    Examples
    --------
    >>> import numpy as np, pandas as pd
    >>> months = pd.period_range("2000-01", periods=48, freq="M")
    >>> y = pd.Series(10 + np.sin(2 * np.pi * np.arange(48) / 12), index=months, name="level")
    >>> r = decompose(y, "ssa")
    >>> r.period, r.season.index[0], r.resid.name
    (12, Period('2000-01', 'M'), 'level')
    """
    if method not in METHODS:
        raise ValueError(f"decompose: unknown method {method!r}; choose one of {', '.join(map(repr, METHODS))}.")
    if missing not in MISSING:
        raise ValueError(f"decompose: unknown missing={missing!r}; choose one of {', '.join(map(repr, MISSING))}.")
    series = _series_of(data, method)
    needs_period = method == "ma" and "trend_window" not in options
    found = resolve_period(period, series.index, needs_period, method)
    fill_settings: dict[str, Any] = {k: options.pop(k) for k in ("fill_window", "fill_rank", "fill_tol", "fill_max_iter")
                     if k in options}
    series, filled, fill_details = _handle_missing(series, missing, found.samples, fill_settings, options)
    parts = _RUNNERS[method](series.values, found.samples, dict(options))
    details: dict[str, Any] = {"period": {"samples": parts.period, "source": found.source, "given": period},
                               **parts.details}
    notes = tuple(n for n in (found.note,) if n) + parts.notes
    if fill_details:
        details["fill"] = fill_details
        notes += (fill_details["note"],)
    rows = len(parts.resid)
    modes = components = None
    if parts.modes is not None:
        modes = series.wrap(parts.modes, rows, [f"mode_{k}" for k in range(parts.modes.shape[1])])
    if parts.components is not None:
        components = {k: (series.wrap(v) if len(v) == len(series.values) else v) for k, v in parts.components.items()}
    return Decomposition(
        observed=series.wrap(series.values),
        trend=None if parts.trend is None else series.wrap(parts.trend),
        season=None if parts.season is None else series.wrap(parts.season),
        resid=series.wrap(parts.resid, rows),
        modes=modes,
        components=components,
        meta=parts.raw["meta"],
        method=method,
        period=parts.period,
        missing=missing,
        raw=parts.raw,
        filled=None if filled is None else series.wrap(filled),
        details=details,
        notes=notes,
    )


# ---- the data ----

def _series_of(data: Any, method: str) -> Series:
    """The data's samples, index and names; a clear refusal of a shape the method cannot take."""
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(data, pd.DataFrame):
        for column, dtype in data.dtypes.items():
            if not (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_object_dtype(dtype)):
                raise ValueError(f"decompose: the column {column!r} holds {dtype} values, not numbers; make it "
                                 f"the index (data.set_index({column!r})) or drop it.")
        values = _floats(data.to_numpy(dtype=np.float64, na_value=np.nan))
        if method != "mssa" and values.shape[1] == 1:
            return Series(values[:, 0], data.index, data.columns[0], False)
        series = Series(values, data.index, data.columns, True)
    elif pd is not None and isinstance(data, pd.Series):
        series = Series(_floats(data.to_numpy(dtype=np.float64, na_value=np.nan)), data.index, data.name, False)
    else:
        values = _floats(data)
        series = Series(values, None, None, values.ndim == 2)
    ndim = series.values.ndim
    if method == "mssa" and (ndim != 2 or series.values.shape[1] < 2):
        raise ValueError(f"decompose(method='mssa') needs two or more channels, one column each; got data of shape "
                         f"{series.values.shape}. Use method='ssa' for one series.")
    if method != "mssa" and ndim != 1:
        raise ValueError(f"decompose(method={method!r}) takes one series; got data of shape {series.values.shape}. "
                         f"Pick a column, or use method='mssa' for several channels.")
    return series


def _floats(data: Any) -> NDArray[np.float64]:
    try:
        values = np.array(data, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise ValueError(f"decompose: the data must be numbers, one column per channel: {exc}.") from None
    if values.ndim not in (1, 2):
        raise ValueError(f"decompose: the data must be one series (n,) or channels (n, channels); got shape "
                         f"{values.shape}.")
    return values


def _handle_missing(series: Series, missing: str, period: int | None, settings: dict[str, Any],
                    options: dict[str, Any]) -> tuple[Series, NDArray[np.bool_] | None, dict[str, Any]]:
    """The series with its NaN and infinite values refused, interpolated or filled, the mask of those changed, the fill's report."""
    bad = ~np.isfinite(series.values)
    if missing == "raise" or not bad.any():
        if bad.any():
            columns = [str(c) for c in series.name] if series.frame and series.index is not None else None
            raise refuse(series.values, bad, series.index, columns)
        return series, None, {}
    if missing == "interpolate":
        values = interpolate(series.values, bad, time_positions(series.index, len(series.values)))
        return series._replace(values=values), bad, {}
    n = len(series.values)
    window = operator.index(settings.get("fill_window", _fill_window(n, period)))
    rank = operator.index(settings.get("fill_rank", 6 if period else 2))
    tol = float(settings.get("fill_tol", 1e-4))
    max_iter = operator.index(settings.get("fill_max_iter", 200))
    if max_iter < 1 or not (math.isfinite(tol) and tol >= 0):
        raise ValueError(f"decompose: fill_max_iter must be at least 1 and fill_tol finite and not negative, got "
                         f"{max_iter} and {tol}.")
    speed: dict[str, Any] = {k: options[k] for k in ("speed_mode", "power_iterations") if k in options}
    done = ssa_fill(series.values, bad, window, rank, tol, max_iter, speed)
    rule = (f"the largest change of a gap value fell to {done.max_change:.3g}, within the tolerance"
            if done.stopped == "tolerance" else
            f"the iteration limit of {max_iter} was reached with a last change of {done.max_change:.3g}")
    report = {"window": window, "rank": rank, "tolerance": tol, "max_iter": max_iter,
              "iterations": done.iterations, "max_change": done.max_change, "stopped": done.stopped,
              "note": f"{int(bad.sum())} missing values filled by SSA (window {window}, rank {rank}) in "
                      f"{done.iterations} iterations: {rule}."}
    return series._replace(values=done.values), bad, report


def _fill_window(n: int, period: int | None) -> int:
    return max(2, min(2 * period, n // 2) if period else min(n // 3, 120))


def _refuse_options(options: dict[str, Any], method: str, taken: dict[str, str]) -> None:
    for key, instead in taken.items():
        if key in options:
            raise TypeError(f"decompose(method={method!r}) sets {key} itself: {instead}.")


# ---- the methods ----

def _subspace(values: NDArray[np.float64], period: int | None, options: dict[str, Any]) -> Parts:
    """SSA (one series) or MSSA (channels), with the season of every harmonic of the period or the module's rule."""
    multichannel = values.ndim == 2
    method = "mssa" if multichannel else "ssa"
    _refuse_options(options, method, {"primary_period": "pass period=<samples> to decompose"})
    n, channels = len(values), (values.shape[1] if multichannel else 1)
    if period:
        default_window = 2 * period if 2 * period < n else max(2, n // 2)
    else:
        default_window = max(2, min(n // 3, 120))
    window = operator.index(options.pop("window", default_window))
    rank = operator.index(options.pop("rank", min(channels * window, n - window + 1) if period else min(window, 4)))
    explicit = bool(options.get("trend_components") or options.get("season_components"))
    rule = options.pop("season", "harmonics" if period and not explicit else "primary")
    if rule not in SEASONS:
        raise ValueError(f"decompose: unknown season={rule!r}; choose 'harmonics' (every component at a harmonic "
                         f"of the period) or 'primary' (the module's band around 1 / period).")
    fs = float(options.get("fs", 1.0))
    solve: Callable[..., Any] = native.mssa_decompose if multichannel else native.ssa_decompose
    details: dict[str, Any] = {"window": window, "rank": rank}
    if rule == "primary" or explicit:
        if period and not explicit:
            options["primary_period"] = period / fs if fs > 0 else period
        raw = solve(values, window, rank, **options)
        details["grouping"] = {"rule": "explicit" if explicit else "primary",
                               "trend": list(raw["meta"]["trend_components"]),
                               "season": list(raw["meta"]["season_components"])}
        components = None
        if multichannel:
            components = {f"mode_{i}": m for i, m in enumerate(raw["components"]["modes"])}
        return Parts(raw, raw["trend"], raw["season"], raw["residual"], period, components=components,
                     details=details)
    if not period:
        raise ValueError(f"decompose(method={method!r}, season='harmonics') needs a period: pass period=<samples "
                         f"per cycle>, or season='primary'.")
    # Two equal channels share the right singular vectors of the series
    # itself, so MSSA of the series beside itself gives its own elementary
    # components, each with the dominant frequency the module computes.
    probe_options = {k: options[k] for k in ("fs", "speed_mode", "power_iterations", "seed") if k in options}
    probe = native.mssa_decompose(values if multichannel else np.column_stack([values, values]), window, rank,
                                  **probe_options)
    frequencies = [float(f) for f in probe["meta"]["dominant_frequencies"]]
    harmonics = harmonic_numbers(frequencies, period, fs, float(options.pop("season_freq_tol_ratio", 0.25)))
    threshold = options.pop("trend_freq_threshold", None)
    threshold = max(float(threshold) if threshold is not None else fs / (4 * period), 1e-8)
    season = [i for i, k in enumerate(harmonics) if k]
    trend = [i for i, (f, k) in enumerate(zip(frequencies, harmonics)) if not k and f <= threshold]
    details["grouping"] = {"rule": "harmonics", "trend": trend, "season": season, "frequencies": frequencies,
                           "harmonics": harmonics, "trend_threshold": threshold}
    notes: tuple[str, ...] = ()
    if not (trend or season):
        trend = [0]
        notes = ("No component lies at a harmonic of the period or below the trend threshold: component 0 is "
                 "the trend.",)
        details["grouping"]["trend"] = trend
    if multichannel:
        raw = native.mssa_decompose(values, window, rank, trend_components=trend, season_components=season,
                                    **options)
        components = {f"mode_{i}": m for i, m in enumerate(raw["components"]["modes"])}
    else:
        raw = native.ssa_decompose(values, window, rank, trend_components=trend, season_components=season, **options)
        components = {f"component_{i}": m[:, 0].copy() for i, m in enumerate(probe["components"]["modes"])}
    return Parts(raw, raw["trend"], raw["season"], raw["residual"], period, components=components,
                 details=details, notes=notes)


def harmonic_numbers(frequencies: list[float], period: int, fs: float, tol_ratio: float) -> list[int]:
    """For each frequency the harmonic k = 1 .. period // 2 of fs / period it lies within tol_ratio * fs / period of, else 0."""
    base = fs / period
    tol = max(tol_ratio * base, 1e-8)
    out = []
    for f in frequencies:
        k = round(f / base) if base > 0 else 0
        out.append(k if 1 <= k <= period // 2 and abs(f - k * base) <= tol else 0)
    return out


def _std(variant: str) -> Callable[[NDArray[np.float64], int | None, dict[str, Any]], Parts]:
    def run(values: NDArray[np.float64], period: int | None, options: dict[str, Any]) -> Parts:
        _refuse_options(options, variant.lower(), {"period": "pass period=<samples> to decompose",
                                                   "variant": "choose method='std' or method='stdr'"})
        raw = native.std_decompose(values, period, variant, **options)
        notes = () if period else (f"The period {raw['meta']['period']} was detected by std_decompose.",)
        components = {k: np.asarray(v) for k, v in raw["components"].items()}
        return Parts(raw, raw["trend"], raw["season"], raw["residual"], raw["meta"]["period"] or None,
                     components=components, notes=notes)
    return run


def _ma(values: NDArray[np.float64], period: int | None, options: dict[str, Any]) -> Parts:
    _refuse_options(options, "ma", {"season_period": "pass period=<samples> to decompose"})
    trend_window = options.pop("trend_window", period)
    raw = native.ma_baseline_decompose(values, trend_window, period, **options)
    return Parts(raw, raw["trend"], raw["season"], raw["residual"], raw["meta"]["params"]["season_period"])


def _vmd(values: NDArray[np.float64], period: int | None, options: dict[str, Any]) -> Parts:
    raw = native.vmd_decompose(values, **{**VMD_DEFAULTS, **options})
    modes = np.ascontiguousarray(raw["modes"].T)
    resid = values[: len(modes)] - modes.sum(axis=1)
    return Parts(raw, None, None, resid, None, modes=modes)


def _gabor_cluster(values: NDArray[np.float64], period: int | None, options: dict[str, Any]) -> Parts:
    n = len(values)
    win_len = operator.index(options.pop("win_len", max(1, min(n, 4 * period if period else 64))))
    hop = operator.index(options.pop("hop", max(1, win_len // 4)))
    n_fft = operator.index(options.pop("n_fft", 1 << max(0, (win_len - 1).bit_length())))
    window = window_samples(options.pop("window", "hann"), win_len)
    use_log_amp = bool(options.pop("use_log_amp", True))
    centroids, mu, sigma = (options.pop(k, None) for k in ("centroids", "mu", "sigma"))
    n_clusters, seed = options.pop("n_clusters", 3), options.pop("seed", 0)
    if centroids is None or mu is None or sigma is None:
        if not (centroids is None and mu is None and sigma is None):
            raise ValueError("decompose(method='gabor_cluster'): pass all of centroids, mu and sigma, or none "
                             "to have them fitted.")
        centroids, mu, sigma = fit_gabor_clusters(values, n_clusters, win_len, hop, n_fft, window, use_log_amp, seed)
    raw = native.gabor_cluster_decompose(values, centroids, mu, sigma, win_len, hop, n_fft, window, use_log_amp,
                                         **options)
    return Parts(raw, raw["trend"], raw["season"], raw["residual"], None,
                 components=dict(raw["components"]),
                 details={"win_len": win_len, "hop": hop, "n_fft": n_fft})


_RUNNERS: dict[str, Callable[[NDArray[np.float64], int | None, dict[str, Any]], Parts]] = {
    "ssa": _subspace, "mssa": _subspace, "std": _std("STD"), "stdr": _std("STDR"), "ma": _ma, "vmd": _vmd,
    "gabor_cluster": _gabor_cluster,
}
