"""Draws the figure of README.md's first call, docs/_static/first-call.png.

Run it from a clone after a change that moves the figure (the first call's code, the
plot helper, the bundled CO2 series): `.venv/bin/python tools/readme_figure.py`
(after `bash tools/venv.sh pandas,plot`), then commit the PNG. The code below is the
README's first call, as the test suite runs it there.
"""

from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import pandas as pd  # noqa: E402

import movari_native as mv  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
FIGURE = ROOT / "docs" / "_static" / "first-call.png"

table = pd.read_csv(ROOT / "data" / "co2.csv")
months = pd.period_range("1959-01", periods=len(table), freq="M")
co2 = pd.Series(table["value"].to_numpy(), index=months, name="co2")
r = mv.decompose(co2, "ssa")
fig = r.plot(unit="ppm", title="CO2 at Mauna Loa (ppm): decompose(co2, \"ssa\"), period 12 from the monthly index")
fig.savefig(FIGURE, dpi=80, metadata={"Software": None})
print(f"wrote {FIGURE.relative_to(ROOT)}")
