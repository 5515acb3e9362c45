"""Moving-average baseline of the CO2 series: 13-month trend, 12-month season.

The trend is a box average over the zero-padded series, so its ends are pulled
toward zero; the demo decomposes the anomaly y - mean(y), whose ends then sag
only by the local departure from the mean.
"""

import numpy as np

import _movari_native as native
from common import load_csv, plot_parts, summary


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    anomaly = y - y.mean()
    r = native.ma_baseline_decompose(anomaly, 13, 12)
    recon = np.max(np.abs(r["trend"] + r["season"] + r["residual"] - anomaly))
    h = (r["meta"]["params"]["trend_window"] - 1) // 2
    inner = slice(h, len(y) - h)
    peak, low = np.argmax(r["season"][:12]), np.argmin(r["season"][:12])
    summary("ma_baseline_decompose (CO2 anomaly, window 13, period 12)", [
        f"meta: {r['meta']}",
        f"season: peak in month {peak + 1}, low in month {low + 1}, swing {np.ptp(r['season']):.2f} ppm",
        f"residual std away from the ends: {np.std(r['residual'][inner]):.3f} ppm",
        f"max |trend + season + residual - y|: {recon:.2e}",
    ])
    path = outdir / "ma_baseline.png"
    plot_parts(path, time, "CO2 anomaly (ppm), moving-average baseline",
               [("y - mean", anomaly), ("trend", r["trend"]), ("season", r["season"]),
                ("residual", r["residual"])])
    return path
