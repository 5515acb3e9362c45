"""Seasonal-trend-dispersion decomposition of the CO2 series, STD and STDR."""

import numpy as np

import _movari_native as native
from common import load_csv, save, summary
from movari_native import plot


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    std = native.std_decompose(y, 12, "STD")
    stdr = native.std_decompose(y, 12, "STDR")
    detected = native.std_decompose(y, variant="STDR")
    t = np.arange(len(y))
    detrended = y - np.polyval(np.polyfit(t, y, 2), t)
    detected_detrended = native.std_decompose(detrended, variant="STDR")
    shape = stdr["components"]["average_seasonal_shape"]
    disp = std["components"]["dispersion"][::12]
    summary("std_decompose (period 12, STD and STDR)", [
        f"STD meta: {std['meta']}",
        f"STDR meta: {stdr['meta']}",
        f"max |residual| STD: {np.max(np.abs(std['residual'])):.2e} ppm (each cycle keeps its own pattern)",
        f"residual std STDR: {np.std(stdr['residual']):.3f} ppm (one average shape for all cycles)",
        f"average shape peaks in month {int(np.argmax(shape)) + 1}, lowest in month {int(np.argmin(shape)) + 1}",
        f"dispersion per year: first {disp[0]:.2f}, last {disp[-1]:.2f}, range {np.ptp(disp):.2f} ppm",
        f"period detected on the raw series: {detected['meta']['period']} (the trend dominates the lowest bins; "
        "the result is capped by max_period_search=128)",
        f"period detected after removing a quadratic trend: {detected_detrended['meta']['period']}",
    ])
    # "STDR": one average yearly shape scaled by each year's dispersion, so the
    # residual shows how far each year departs from it ("STD" leaves none).
    fig = plot(stdr, y, index=time, unit="ppm", xlabel="year",
               title="CO2 at Mauna Loa, seasonal-trend-dispersion decomposition (STDR, period 12 months)")
    return save(fig, outdir / "std.png"), []
