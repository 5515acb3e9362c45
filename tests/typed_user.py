"""A user's script with type annotations, calling every function of the module.

The test suite checks it with mypy --strict against the installed stubs and
runs it; it also runs on its own: python tests/typed_user.py.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

import _movari_native as mn

if TYPE_CHECKING:
    from _movari_native import (
        GaborClusterResult,
        MaBaselineResult,
        MssaResult,
        SsaResult,
        StdResult,
        VmdResult,
    )

DATA_DIR = Path(__file__).resolve().parent.parent / "data"


def load(name: str) -> NDArray[np.float64]:
    """The value columns of a bundled CSV, one column per channel."""
    table: NDArray[np.float64] = np.loadtxt(DATA_DIR / name, delimiter=",", skiprows=1)
    return table[:, 1:]


def main() -> list[str]:
    co2 = load("co2.csv")[:, 0]
    lungs = load("uk_lung_deaths.csv")[:, 1:]
    lines: list[str] = []

    ssa: SsaResult = mn.ssa_decompose(co2, 36, 8, primary_period=12, speed_mode="fast", seed=7)
    singular_values: list[float] = ssa["meta"]["singular_values"]
    lines.append(f"ssa: {ssa['meta']['components']} components, sigma_0 {singular_values[0]:.1f}, "
                 f"season {ssa['meta']['season_components']}")

    std: StdResult = mn.std_decompose(co2, variant="STDR")
    shape = std["components"].get("average_seasonal_shape")
    lines.append(f"std: period {std['meta']['period']}, shape of {0 if shape is None else shape.size}")

    ma: MaBaselineResult = mn.ma_baseline_decompose(co2, 13, season_period=12)
    period: int | None = ma["meta"]["params"]["season_period"]
    lines.append(f"ma_baseline: window {ma['meta']['params']['trend_window']}, period {period}")

    mssa: MssaResult = mn.mssa_decompose(lungs, 24, 6, primary_period=12)
    modes: NDArray[np.float64] = mssa["components"]["modes"]
    lines.append(f"mssa: modes {modes.shape}, trend {mssa['meta']['trend_components']}")

    vmd: VmdResult = mn.vmd_decompose(co2 - co2.mean(), 2000.0, 0.0, 3, 0, 1, 1e-7)
    omega: list[float] = vmd["meta"]["omega"]
    lines.append(f"vmd: {vmd['meta']['iterations']} iterations, omega {[round(w, 4) for w in omega]}")

    window = np.hanning(64)
    spectrum: NDArray[np.complex64] = mn.gabor_stft_rfft(co2, 64, 16, 64, window)
    back: NDArray[np.float64] = mn.gabor_istft_rfft(spectrum, 64, 16, 64, window, co2.size)
    lines.append(f"gabor: spectrum {spectrum.shape}, round trip of {back.size} samples")

    centroids = np.array([[0.0, 0.0, 0.0], [0.0, 1.0, 0.0]], dtype=np.float32)
    mu = np.zeros(3, dtype=np.float32)
    sigma = np.ones(3, dtype=np.float32)
    clusters: GaborClusterResult = mn.gabor_cluster_decompose(
        co2, centroids, mu, sigma, 64, 16, 64, window, use_log_amp=True, max_clusters=2
    )
    cap: int | None = clusters["meta"]["max_clusters"]
    lines.append(f"gabor_cluster: {sorted(clusters['components'])}, cap {cap}")
    return lines


if __name__ == "__main__":
    print("\n".join(main()))
