"""The seasonal period of a series, from the caller or from its index's frequency."""

from __future__ import annotations

import math
import numbers
import warnings
from typing import Any, NamedTuple

# The cycle that a step of each pandas offset completes, in steps of one
# unit: a year of months, a week of days, a day of hours. Checked in order,
# so that the business variants come before the calendar ones they derive from.
_CYCLES = (
    ("YearBegin YearEnd BYearBegin BYearEnd", 1, "yearly"),
    ("QuarterBegin QuarterEnd BQuarterBegin BQuarterEnd FY5253Quarter", 4, "quarterly"),
    ("MonthBegin MonthEnd BusinessMonthBegin BusinessMonthEnd CustomBusinessMonthBegin "
     "CustomBusinessMonthEnd", 12, "monthly"),
    ("SemiMonthBegin SemiMonthEnd", 24, "semi-monthly"),
    ("Week", 52, "weekly"),
    ("BusinessDay CustomBusinessDay", 5, "business daily"),
    ("Day", 7, "daily"),
    ("BusinessHour CustomBusinessHour Hour", 24, "hourly"),
    ("Minute", 60, "minutely"),
    ("Second", 60, "secondly"),
    ("Milli", 1000, "millisecondly"),
    ("Micro", 1000, "microsecondly"),
    ("Nano", 1000, "nanosecondly"),
)


class Period(NamedTuple):
    """The period in whole samples (``None``: none known), and how it was found, for the result."""

    samples: int | None
    source: str
    note: str | None = None


def index_frequency(index: Any) -> Any:
    """The frequency of a pandas index as an offset: its own, or the one pandas infers; ``None`` when it has none."""
    import pandas as pd

    freq = getattr(index, "freq", None)
    if freq is None and isinstance(index, pd.DatetimeIndex) and len(index) >= 3:
        # pandas 3 warns that infer_freq will return an offset instead of its
        # text; to_offset below takes either.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                freq = pd.infer_freq(index)
            except (TypeError, ValueError):
                freq = None
    return None if freq is None else pd.tseries.frequencies.to_offset(freq)


def period_of_frequency(freq: Any) -> tuple[int | None, str]:
    """The seasonal period of a pandas offset and the name of its step, as ``(None, reason)`` when it has none.

    One step of each unit completes a cycle of the next larger one: 12
    months a year, 4 quarters, 52 weeks, 7 days a week, 5 business days,
    24 hours a day, 60 minutes an hour, 60 seconds a minute. A multiple of
    the unit divides the cycle ("3MS" gives 4, "15min" 4) when it divides it
    evenly, and gives no period otherwise.
    """
    import pandas as pd

    for names, cycle, unit in _CYCLES:
        kinds = tuple(getattr(pd.offsets, name) for name in names.split() if hasattr(pd.offsets, name))
        if isinstance(freq, kinds):
            n = abs(int(freq.n))
            if n == 0 or cycle % n:
                return None, f"{n} {unit} steps do not divide the cycle of {cycle}"
            return cycle // n, unit if n == 1 else f"{n} x {unit}"
    return None, f"no seasonal cycle is known for the frequency {freq.freqstr!r}"


def resolve_period(period: object, index: Any, needed: bool, method: str) -> Period:
    """The period to use: the caller's, rounded to whole samples, or the index's; a ValueError where neither serves.

    ``needed`` says whether the method cannot run without one.
    """
    if period is not None:
        if isinstance(period, bool) or not isinstance(period, numbers.Real) or not math.isfinite(float(period)):
            raise ValueError(f"decompose: period must be a finite number of samples, got {period!r}.")
        whole = round(float(period))
        if whole < 2:
            raise ValueError(f"decompose: period must be at least 2 samples, got {period!r}; pass period=None "
                             f"for no season.")
        if whole != period:
            return Period(whole, "given", f"The period {period!r} was rounded to {whole} samples.")
        return Period(whole, "given")
    if index is None:
        if needed:
            raise ValueError(f"decompose(method={method!r}) needs a period: the data has no index to take it "
                             f"from; pass period=<samples per cycle>, for example period=12 for monthly data.")
        return Period(None, "none")
    freq = index_frequency(index)
    samples: int | None
    if freq is None:
        samples, why = None, "the index has no regular frequency"
    else:
        samples, why = period_of_frequency(freq)
    if samples is None or samples < 2:
        if samples is not None:
            why = f"a {why} index has no seasonal period"
        if needed:
            raise ValueError(f"decompose(method={method!r}) needs a period and cannot take it from the index: "
                             f"{why}. Pass period=<samples per cycle>.")
        return Period(None, "none", f"No seasonal period: {why}.")
    name = getattr(index, "freqstr", None) or freq.freqstr
    return Period(samples, f"index frequency {name!r}",
                  f"The period {samples} comes from the index frequency {name!r} ({why}).")
