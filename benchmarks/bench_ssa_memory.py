"""Peak memory of ssa_decompose and mssa_decompose, against the size of their trajectory matrix.

Every case runs in a fresh interpreter, so its peak resident set (ru_maxrss)
is that one call's plus the interpreter with NumPy and the module imported,
which the table shows as "base"; the last column relates the call's own part
to the matrix. numpy.linalg.svd alone needs about five times the matrix
beyond its argument (more with more BLAS threads, whose buffers count too),
so the floor of the exact mode is about six times the matrix; the fast mode
needs little beyond the matrix itself. The children run on two BLAS threads,
as on CI, unless OPENBLAS_NUM_THREADS says otherwise.

The MSSA case is one where the returned modes are as large as the matrix:
the fast solver keeps the matrix to deflate while the modes grow, so its
floor is the matrix and the modes side by side, about two matrices (fs = 0
leaves out the frequency estimate, which at this length would take hours).

Run: .venv/bin/python -m benchmarks.bench_ssa_memory
"""

import os
import subprocess
import sys

from benchmarks._timing import print_table

N, WINDOW, RANK = 10_000, 2_500, 10
MATRIX_MIB = WINDOW * (N - WINDOW + 1) * 8 / 2**20
# Modes of MSSA_RANK x MSSA_N x MSSA_CHANNELS doubles, as large as the matrix.
MSSA_N, MSSA_CHANNELS, MSSA_WINDOW, MSSA_RANK = 200_000, 8, 16, 16
MSSA_MATRIX_MIB = MSSA_CHANNELS * MSSA_WINDOW * (MSSA_N - MSSA_WINDOW + 1) * 8 / 2**20
MSSA_MODES_MIB = MSSA_RANK * MSSA_N * MSSA_CHANNELS * 8 / 2**20

CHILD = """
import resource, sys
import numpy as np
import _movari_native as native
rng = np.random.default_rng(1234)
case = sys.argv[1]
if case.startswith("ssa"):
    t = np.arange({n})
    y = 10 + 5 * t / {n} + 3 * np.sin(2 * np.pi * t / 12) + 0.3 * rng.standard_normal({n})
    r = native.ssa_decompose(y, {window}, {rank}, speed_mode=case.split()[1])
    assert r["meta"]["components"] == {rank}, r["meta"]
elif case.startswith("mssa"):
    y = rng.standard_normal(({mssa_n}, {mssa_channels}))
    r = native.mssa_decompose(y, {mssa_window}, {mssa_rank}, fs=0.0, speed_mode=case.split()[1])
    assert r["components"]["modes"].shape == ({mssa_rank}, {mssa_n}, {mssa_channels}), r["meta"]
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
""".format(n=N, window=WINDOW, rank=RANK, mssa_n=MSSA_N, mssa_channels=MSSA_CHANNELS, mssa_window=MSSA_WINDOW,
           mssa_rank=MSSA_RANK)


def peak_mib(case):
    """Peak resident set of a fresh interpreter running the case, in MiB."""
    env = {**os.environ, "OPENBLAS_NUM_THREADS": os.environ.get("OPENBLAS_NUM_THREADS", "2")}
    out = subprocess.run([sys.executable, "-c", CHILD, case], env=env, check=True, capture_output=True, text=True)
    return float(out.stdout)


def table(title, cases, matrix_mib, base):
    rows = [["base", base, "", ""]]
    for case in cases:
        peak = peak_mib(case)
        rows.append([case, peak, f"{peak / matrix_mib:.2f}", f"{(peak - base) / matrix_mib:.2f}"])
    print_table(title, ["case", "peak MiB", "peak/matrix", "(peak-base)/matrix"], rows)


def main():
    base = peak_mib("base")
    table(f"ssa_decompose, N {N}, window {WINDOW}, rank {RANK}: peak MiB (trajectory matrix {MATRIX_MIB:.1f} MiB)",
          ["ssa exact", "ssa fast"], MATRIX_MIB, base)
    table(f"mssa_decompose, N {MSSA_N}, {MSSA_CHANNELS} channels, window {MSSA_WINDOW}, rank {MSSA_RANK}, fs 0: "
          f"peak MiB (trajectory matrix {MSSA_MATRIX_MIB:.1f} MiB, modes {MSSA_MODES_MIB:.1f} MiB)",
          ["mssa exact", "mssa fast"], MSSA_MATRIX_MIB, base)


if __name__ == "__main__":
    main()
