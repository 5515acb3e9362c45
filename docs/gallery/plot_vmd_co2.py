"""
Variational mode decomposition of CO2
=====================================

:py:func:`~_movari_native.vmd_decompose` splits the series into K band-limited modes
around centre frequencies that the iterations move. With K = 3, mode 0 held at
frequency 0 (``DC``) and the centre frequencies spread at the start, the modes are the
trend, the yearly cycle and its half-year harmonic.
"""

import numpy as np

import _movari_native as mn
import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
r = mn.vmd_decompose(co2, 1000.0, 0.0, 3, 1, 1, 1e-7)
omega = r["omega"][0]
print("iterations", r["meta"]["iterations"])
print("centre frequencies (cycles/month)", np.round(omega, 5))
print("periods (months)", [round(float(1 / w), 2) if w else "DC" for w in omega])

# %%
# The series has an even length, so the modes cover every sample; the mirrored ends
# blur the first and last two years.

n = r["modes"].shape[1]
fig = mv.plot(r, co2[:n], index=time[:n], unit="ppm", xlabel="year",
              title="CO2 at Mauna Loa, variational mode decomposition (K = 3, alpha 1000; a sample is a month)")
