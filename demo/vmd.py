"""Variational mode decomposition of the CO2 series: trend, yearly cycle and its harmonic."""

import numpy as np

import _movari_native as native
from common import load_csv, save, summary
from movari_native import plot


def run(outdir):
    time, y, _ = load_csv("co2.csv")
    r = native.vmd_decompose(y, 1000.0, 0.0, 3, 1, 1, 1e-7)
    modes, omega = r["modes"], r["omega"][0]
    periods = ["DC" if w == 0.0 else f"{1.0 / w:.2f} months" for w in omega]
    inner = slice(24, len(y) - 24)  # the mirrored ends blur the first and last two years
    recon = np.max(np.abs(modes.sum(axis=0) - y)[inner])
    summary("vmd_decompose (alpha 1000, K 3, DC, spread start)", [
        f"iterations: {r['meta']['iterations']}",
        f"centre frequencies (cycles/month): {np.round(omega, 5).tolist()}",
        f"periods: {periods}",
        f"mode amplitudes (std): {np.round(modes.std(axis=1), 3).tolist()} ppm",
        f"max |sum of modes - y| away from the ends: {recon:.3f} ppm",
    ])
    fig = plot(r, y[:modes.shape[1]], index=time[:modes.shape[1]], unit="ppm", xlabel="year",
               title="CO2 at Mauna Loa, variational mode decomposition (K = 3, alpha 1000; a sample is a month)")
    return save(fig, outdir / "vmd.png"), []
