"""
Seasonal-trend-dispersion decomposition of CO2
==============================================

:py:func:`~_movari_native.std_decompose` cuts the series into yearly cycles. Each cycle
has a level (the trend), a dispersion and a normalised shape; variant "STDR" rebuilds
every year from the shape averaged over all years, scaled by the year's own dispersion,
so the residual shows how far each year departs from the average shape.
"""

import matplotlib.pyplot as plt
import numpy as np

import _movari_native as mn
import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
r = mn.std_decompose(co2, period=12, variant="STDR")
print(r["meta"])

fig = mv.plot(r, co2, index=time, unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, seasonal-trend-dispersion decomposition (STDR, 12 months)")

# %%
# The average shape and the dispersion of each year
# -------------------------------------------------
#
# The shape peaks in May and is lowest in October; the yearly dispersion grows
# slowly with the level.

shape = r["components"]["average_seasonal_shape"]
dispersion = r["components"]["dispersion"][::12]
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.5), layout="constrained")
left.bar(np.arange(1, 13), shape)
left.set(title="average seasonal shape", xlabel="month", ylabel="normalised deviation (1)")
right.plot(time[::12], dispersion, marker="o", ms=3)
right.set(title="dispersion of each year", xlabel="year", ylabel="ppm")
fig.suptitle("CO2 at Mauna Loa, STDR components")

# %%
# Without the period
# ------------------
#
# Detected from the strongest frequency, the period is the trend's, capped at
# ``max_period_search``; without a linear trend it is 12.

t = np.arange(co2.size)
print("detected on the raw series:", mn.std_decompose(co2)["meta"]["period"])
detrended = co2 - np.polyval(np.polyfit(t, co2, 1), t)
print("detected without a linear trend:", mn.std_decompose(detrended)["meta"]["period"])
