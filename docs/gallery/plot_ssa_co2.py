"""
SSA of CO2
==========

Text.
"""

import numpy as np
import _movari_native as mn
import movari_native as mv


co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, usecols=1)
r = mn.ssa_decompose(co2, 36, 8, primary_period=12)
fig = mv.plot(r, co2, unit="ppm")
