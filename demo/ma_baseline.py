"""Moving-average baseline of the CO2 series: 13-month trend, 12-month season.

The trend is a box average over the zero-padded series, so its ends are pulled
toward zero, and the detrended ends would bias the season's phase means. The
demo centres the series (the mean is added back to the trend) and pads it with
one year at each end, cut off again afterwards.
"""

import numpy as np

import _movari_native as native
from common import load_csv, save, summary, with_level
from movari_native import plot


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    level = y.mean()
    padded = np.concatenate([y[:12], y, y[-12:]]) - level
    full = native.ma_baseline_decompose(padded, 13, 12)
    r = with_level({**full, **{part: full[part][12:-12] for part in ("trend", "season", "residual")}}, level)
    raw = native.ma_baseline_decompose(y, 13, 12)
    recon = np.max(np.abs(r["trend"] + r["season"] + r["residual"] - y))
    peak, low = np.argmax(r["season"][:12]), np.argmin(r["season"][:12])
    summary("ma_baseline_decompose (CO2 centred and padded with a year at each end, window 13, period 12)", [
        f"meta: {r['meta']}",
        f"season: peak in month {peak + 1}, low in month {low + 1}, swing {np.ptp(r['season']):.2f} ppm",
        f"trend ends: {r['trend'][0]:.2f} and {r['trend'][-1]:.2f} ppm (raw series: {raw['trend'][0]:.2f} and "
        f"{raw['trend'][-1]:.2f}; its season peaks in month {np.argmax(raw['season'][:12]) + 1})",
        f"residual std: {np.std(r['residual']):.3f} ppm",
        f"max |trend + season + residual - y|: {recon:.2e}",
    ])
    fig = plot(r, y, index=time, unit="ppm", xlabel="year",
               title="CO2 at Mauna Loa, moving-average baseline (13 months, centred and padded)")
    return save(fig, outdir / "ma_baseline.png"), []
