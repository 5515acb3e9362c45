"""Multichannel SSA of the UK lung-disease deaths (all, male, female), 12-month primary period."""

import numpy as np

import _movari_native as native
from common import Check, load_csv, save, summary
from movari_native import plot


def run(outdir):
    time, y, names = load_csv("uk_lung_deaths.csv")
    exact = native.mssa_decompose(y, 24, 8, primary_period=12)
    fast = native.mssa_decompose(y, 24, 8, primary_period=12, speed_mode="fast")
    meta = exact["meta"]
    recon = np.max(np.abs(exact["trend"] + exact["season"] + exact["residual"] - y))
    share = 1 - np.var(exact["residual"], axis=0) / np.var(y, axis=0)
    summary(f"mssa_decompose ({meta['n_channels']} channels, window {meta['window']}, rank {meta['rank']})", [
        f"modes {exact['components']['modes'].shape}, trend {meta['trend_components']}, "
        f"season {meta['season_components']}",
        "dominant frequencies (cycles/month): " + ", ".join(f"{f:.3f}" for f in meta["dominant_frequencies"]),
        "variance explained by trend + season: " + ", ".join(f"{n} {s:.0%}" for n, s in zip(names, share)),
        f"season amplitude per channel: {', '.join(f'{n} {a:.0f}' for n, a in zip(names, np.ptp(exact['season'], axis=0)))}",
        f"fast solver: trend {fast['meta']['trend_components']}, season {fast['meta']['season_components']}, "
        f"max |fast - exact| season {np.max(np.abs(fast['season'] - exact['season'])):.2e}",
        f"max |trend + season + residual - y|: {recon:.1e}",
    ])
    fig = plot(exact, y, index=time, unit="deaths / month", xlabel="year", channels=names,
               title="UK lung-disease deaths, multichannel SSA (window 24 months, exact solver)")
    check = Check("mssa_decompose: fast minus exact season, UK lung-disease deaths (all channels)", time,
                  fast["season"] - exact["season"], "deaths / month")
    return save(fig, outdir / "mssa.png"), [check]
