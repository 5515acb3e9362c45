"""
Singular spectrum analysis of CO2
=================================

:py:func:`~_movari_native.ssa_decompose` embeds the series in its trajectory matrix
(window 36 months), takes the 8 leading singular triplets and groups the components
into trend and season by their dominant frequency around the yearly period.
"""

import numpy as np

import _movari_native as mn
import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
r = mn.ssa_decompose(co2, 36, 8, primary_period=12)
print("trend", r["meta"]["trend_components"], "season", r["meta"]["season_components"])
print("singular values", [round(s, 1) for s in r["meta"]["singular_values"]])

# %%
# The level is component 0; the yearly cycle is the pair 1 and 2, whose singular values
# are nearly equal. The half-year harmonic (components 3 and 4) stays in the residual.

fig = mv.plot(r, co2, index=time, unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, singular spectrum analysis (window 36 months, rank 8)")

# %%
# The fast solver
# ---------------
#
# ``speed_mode="fast"`` replaces NumPy's SVD by a seeded power iteration, which Ctrl-C
# can interrupt; on this series its parts differ from the exact ones by less than
# 10^-11 ppm.

fast = mn.ssa_decompose(co2, 36, 8, primary_period=12, speed_mode="fast")
print(f"max |fast - exact| trend: {np.max(np.abs(fast['trend'] - r['trend'])):.1e} ppm")
