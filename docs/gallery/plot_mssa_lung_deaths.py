"""
Multichannel SSA of UK lung-disease deaths
==========================================

:py:func:`~_movari_native.mssa_decompose` decomposes the deaths of males and of females
together: both channels share one set of modes, grouped into trend and season by the
dominant frequency of each mode's channel mean.
"""

import numpy as np

import _movari_native as mn
import movari_native as mv

table = np.loadtxt("data/uk_lung_deaths.csv", delimiter=",", skiprows=1)
time, deaths = table[:, 0], table[:, 2:]  # columns: time, both sexes, males, females
r = mn.mssa_decompose(deaths, 24, 6, primary_period=12)
print("modes", r["components"]["modes"].shape, "trend", r["meta"]["trend_components"],
      "season", r["meta"]["season_components"])
print("dominant frequencies (cycles/month)", np.round(r["meta"]["dominant_frequencies"], 4))

# %%
# The winter peak is one pair of modes for both sexes; each channel has its own
# amplitude.

fig = mv.plot(r, deaths, index=time, unit="deaths / month", xlabel="year",
              channels=["males", "females"],
              title="UK lung-disease deaths, multichannel SSA (window 24 months, 6 modes)")
