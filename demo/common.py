"""Shared pieces of the demo: the bundled series, summaries, figures and the developer checks."""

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


def save(fig, path):
    """Write a figure as PNG and release it."""
    import matplotlib.pyplot as plt

    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


def with_level(result, level):
    """The result of a decomposition of y - level, with the level added back to the trend."""
    return {**result, "trend": result["trend"] + level}


class Check:
    """A developer check for the diagnostics figure: a difference that should stay near 0."""

    def __init__(self, title, time, values, unit):
        self.title, self.time, self.values, self.unit = title, time, np.asarray(values), unit


def plot_checks(path, checks):
    """One panel per check, |value| on a log scale, in one figure titled as what it is."""
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(checks), 1, figsize=(10, 0.8 + 1.9 * len(checks)), layout="constrained",
                             squeeze=False)
    for ax, check in zip(axes[:, 0], checks):
        magnitude = np.abs(check.values).reshape(len(check.time), -1)
        ax.semilogy(check.time, np.maximum(magnitude, 1e-16), lw=0.8)
        ax.set_title(check.title, fontsize="medium")
        ax.set_ylabel(f"|difference| ({check.unit})")
        ax.grid(alpha=0.3)
    axes[-1, 0].set_xlabel("year")
    fig.suptitle("Developer diagnostics: fast solvers against exact ones, and the STFT round trip")
    return save(fig, path)


def summary(name, lines):
    print(f"\n== {name}")
    for line in lines:
        print(f"   {line}")
