"""
Moving-average baseline of CO2
==============================

:py:func:`~_movari_native.ma_baseline_decompose` takes a centred moving average of the
zero-padded series as the trend and the mean of each month of the detrended series as
the season. The zero padding pulls both ends of the trend toward zero, and the season's
phase means with it; centring the series and padding it with a year at each end, cut off
afterwards, mends both.
"""

import numpy as np

import _movari_native as mn
import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
level = co2.mean()
padded = np.concatenate([co2[:12], co2, co2[-12:]]) - level
full = mn.ma_baseline_decompose(padded, 12, season_period=12)  # a window of 12 is made odd: 13
r = {**full, "trend": full["trend"][12:-12] + level, "season": full["season"][12:-12],
     "residual": full["residual"][12:-12]}
print(r["meta"])
print("season peaks in month", int(np.argmax(r["season"][:12])) + 1)

fig = mv.plot(r, co2, index=time, unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, moving-average baseline (13 months, centred and padded)")

# %%
# On the raw series
# -----------------
#
# The trend's ends fall to about half the series, and the season peaks a month early.

raw = mn.ma_baseline_decompose(co2, 13, 12)
print("trend ends:", np.round(raw["trend"][[0, -1]], 1), "ppm; season peaks in month",
      int(np.argmax(raw["season"][:12])) + 1)
fig = mv.plot(raw, co2, index=time, unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, moving-average baseline of the raw series (13 months)")
