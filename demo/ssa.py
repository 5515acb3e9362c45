"""Singular spectrum analysis of the CO2 series, exact and fast solvers, 12-month primary period."""

import numpy as np

import _movari_native as native
from common import Check, load_csv, save, summary
from movari_native import plot


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    exact = native.ssa_decompose(y, 36, 8, primary_period=12)
    fast = native.ssa_decompose(y, 36, 8, primary_period=12, speed_mode="fast")
    meta = exact["meta"]
    lines = []
    for r in (exact, fast):
        m = r["meta"]
        recon = np.max(np.abs(r["trend"] + r["season"] + r["residual"] - y))
        lines += [
            f"{m['speed_mode']} ({m['native_solver']}): {m['components']} components, "
            f"trend {m['trend_components']}, season {m['season_components']}",
            f"   leading singular values: {', '.join(f'{s:.1f}' for s in m['singular_values'][:4])}",
            f"   season amplitude {np.ptp(r['season']):.3f} ppm, residual std {np.std(r['residual']):.3f} ppm, "
            f"max |trend + season + residual - y| {recon:.1e}",
        ]
    lines.append(f"max |fast - exact| trend: {np.max(np.abs(fast['trend'] - exact['trend'])):.2e} ppm")
    summary(f"ssa_decompose (window {meta['window']}, rank {meta['rank']}, primary period 12)", lines)
    fig = plot(exact, y, index=time, unit="ppm", xlabel="year",
               title="CO2 at Mauna Loa, singular spectrum analysis (window 36 months, exact solver)")
    check = Check("ssa_decompose: fast minus exact trend, CO2", time, fast["trend"] - exact["trend"], "ppm")
    return save(fig, outdir / "ssa.png"), [check]
