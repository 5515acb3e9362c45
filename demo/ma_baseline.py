"""Moving-average baseline of the CO2 series: 13-month trend, 12-month season."""

import numpy as np

import _movari_native as native
from common import load_csv, plot_parts, summary


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    r = native.ma_baseline_decompose(y, 13, 12)
    recon = np.max(np.abs(r["trend"] + r["season"] + r["residual"] - y))
    h = (r["meta"]["params"]["trend_window"] - 1) // 2
    inner = slice(h, len(y) - h)
    summary("ma_baseline_decompose (window 13, period 12)", [
        f"params: {r['meta']['params']}",
        f"season amplitude (max - min): {np.ptp(r['season']):.3f} ppm",
        f"residual std away from the ends: {np.std(r['residual'][inner]):.3f} ppm",
        f"max |trend + season + residual - y|: {recon:.2e}",
    ])
    path = outdir / "ma_baseline.png"
    plot_parts(path, time, "CO2, moving-average baseline",
               [("y", y), ("trend", r["trend"]), ("season", r["season"]), ("residual", r["residual"])])
    return path
