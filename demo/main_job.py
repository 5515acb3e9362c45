"""Decompose the bundled real series with every function of _movari_native.

Prints a short summary per method and writes one PNG plot per method to
out/ (or the directory given as the first argument), and one figure of the
developer checks (fast solvers against exact ones, the STFT round trip),
diagnostics.png.
"""

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, whatever display there is

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import plot_checks  # noqa: E402

import gabor_cluster  # noqa: E402
import gabor_stft  # noqa: E402
import ma_baseline  # noqa: E402
import mssa  # noqa: E402
import ssa  # noqa: E402
import std  # noqa: E402
import vmd  # noqa: E402

# One demo module per function, in the module's table order.
DEMOS = [ssa, std, ma_baseline, mssa, vmd, gabor_stft, gabor_cluster]


def main():
    outdir = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "out"
    outdir.mkdir(parents=True, exist_ok=True)
    checks = []
    for demo in DEMOS:
        path, found = demo.run(outdir)
        checks += found
        print(f"   plot: {path}")
    print(f"\n== developer checks\n   plot: {plot_checks(outdir / 'diagnostics.png', checks)}")


if __name__ == "__main__":
    main()
