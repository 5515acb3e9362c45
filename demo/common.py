"""Shared pieces of the demo: the bundled series and plotting of additive parts."""

from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
DATA_DIR = ROOT / "data"


def load_csv(name):
    """Return (time, values, channel names) of a bundled CSV."""
    with open(DATA_DIR / name) as fh:
        names = fh.readline().strip().split(",")[1:]
    table = np.loadtxt(DATA_DIR / name, delimiter=",", skiprows=1)
    values = table[:, 1:]
    return table[:, 0], (values[:, 0] if values.shape[1] == 1 else values), names


def plot_parts(path, time, title, parts):
    """One panel per (label, series) pair, stacked, written to path as PNG."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(parts), 1, figsize=(10, 2.0 * len(parts)), sharex=True)
    axes = np.atleast_1d(axes)
    for ax, (label, series) in zip(axes, parts):
        ax.plot(time[: len(series)], series, lw=0.9)
        ax.set_ylabel(label)
        ax.grid(alpha=0.3)
    axes[0].set_title(title)
    axes[-1].set_xlabel("year")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def summary(name, lines):
    print(f"\n== {name}")
    for line in lines:
        print(f"   {line}")
