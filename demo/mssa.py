"""Multichannel SSA of the UK lung-disease deaths (all, male, female), 12-month primary period."""

import numpy as np

import _movari_native as native
from common import load_csv, summary


def plot_channels(path, time, names, y, r, title):
    """One column per channel: data with trend, then season, then residual."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, len(names), figsize=(4.0 * len(names), 6.5), sharex=True)
    for c, name in enumerate(names):
        axes[0, c].plot(time, y[:, c], lw=0.9, label="y")
        axes[0, c].plot(time, r["trend"][:, c], lw=1.4, label="trend")
        axes[0, c].set_title(name)
        axes[1, c].plot(time, r["season"][:, c], lw=0.9)
        axes[2, c].plot(time, r["residual"][:, c], lw=0.9)
        axes[2, c].set_xlabel("year")
    for row, label in enumerate(["deaths / month", "season", "residual"]):
        axes[row, 0].set_ylabel(label)
    axes[0, 0].legend(loc="upper right", fontsize=8)
    for ax in axes.flat:
        ax.grid(alpha=0.3)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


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
    path = outdir / "mssa.png"
    plot_channels(path, time, names, y, exact, "UK lung-disease deaths, multichannel SSA (exact solver)")
    return path
