"""
stft and plot_spectrogram: CO2 in years and cycles per year
===========================================================

:py:func:`movari_native.stft` takes the window by name (a periodic Hann window of 48
months here, through SciPy) and returns the spectrum with its axes in the units of
``fs``: 12 samples a year, so times in years and frequencies in cycles per year.
:py:func:`movari_native.plot_spectrogram` draws it with those units on its axes. A
quadratic trend is removed first, since it would flood the lowest bins.
"""

import numpy as np

import movari_native as mv

time, co2 = np.loadtxt("data/co2.csv", delimiter=",", skiprows=1, unpack=True)
x = co2 - np.polyval(np.polyfit(time, co2, 2), time)
s = mv.stft(x, win_len=48, hop=6, n_fft=64, window="hann", fs=12.0)
print("spectrum", s.values.shape, "bins", s.freqs[1], "cycles per year apart")
print("strongest bin:", s.freqs[np.abs(s.values).mean(axis=0).argmax()], "cycles per year")

fig = mv.plot_spectrogram(s, time_unit="year",
                          title="CO2 at Mauna Loa minus a quadratic trend: spectrogram (Hann, 4 years, hop 6 months)")
ax = fig.axes[0]
ax.set_xticks(ax.get_xticks(), [f"{1959 + t:.0f}" for t in ax.get_xticks()])
ax.set_xlim(s.extent[:2])
ax.set_xlabel("year (frame centre)")
