"""
decompose: CO2 with its index, a season with its harmonics
==========================================================

:py:func:`movari_native.decompose` takes a pandas Series and works out what the module
needs: the period from the index's monthly frequency (12), a window of two periods, and a
season made of every component at a harmonic k / 12 of the year, not only the yearly
pair. The parts come back on the series' own months, and ``plot()`` draws them.
"""

import matplotlib.pyplot as plt
import pandas as pd

import movari_native as mv

table = pd.read_csv("data/co2.csv")
months = pd.period_range("1959-01", periods=len(table), freq="M")
co2 = pd.Series(table["value"].to_numpy(), index=months, name="co2")
r = mv.decompose(co2, "ssa")
print(r.notes[0])
print("trend", r.details["grouping"]["trend"], "season", r.details["grouping"]["season"])

fig = r.plot(unit="ppm", title="CO2 at Mauna Loa: decompose(co2, \"ssa\"), season with its harmonics")

# %%
# Harmonics or the yearly pair alone
# ----------------------------------
#
# ``season="primary"`` keeps the module's own rule, the band around 1 / 12: the
# half-year and shorter harmonics then stay in the residual, whose spread grows.

primary = mv.decompose(co2, "ssa", season="primary")
print(f"residual std: harmonics {r.resid.std():.3f} ppm, primary {primary.resid.std():.3f} ppm")

fig, ax = plt.subplots(figsize=(10, 3.5), layout="constrained")
ax.plot(r.resid.index.to_timestamp(), r.resid.to_numpy(), lw=0.8, label="season with harmonics")
ax.plot(primary.resid.index.to_timestamp(), primary.resid.to_numpy(), lw=0.8, alpha=0.7,
        label="yearly pair only")
ax.set(xlabel="month", ylabel="residual (ppm)", title="CO2 at Mauna Loa: residual of the two groupings")
ax.legend(loc="upper right")

# %%
# Gaps filled from the series' own structure
# ------------------------------------------
#
# Three months removed: ``missing="fill"`` fills them by iterative SSA, and the
# observed panel marks them in red.

gappy = co2.copy()
gappy["1964-02":"1964-04"] = float("nan")
filled = mv.decompose(gappy, "ssa", missing="fill")
print(filled.notes[-1])
fig = filled.plot(unit="ppm", title="CO2 at Mauna Loa with three months missing, filled by iterative SSA")
