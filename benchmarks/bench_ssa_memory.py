"""Peak memory of ssa_decompose in both speed modes, against the size of its trajectory matrix.

Every case runs in a fresh interpreter, so its peak resident set (ru_maxrss)
is that one call's plus the interpreter with NumPy and the module imported,
which the table shows as "base"; the last column relates the call's own part
to the matrix. numpy.linalg.svd alone needs about five times the matrix
beyond its argument (more with more BLAS threads, whose buffers count too),
so the floor of the exact mode is about six times the matrix; the fast mode
needs little beyond the matrix itself. The children run on two BLAS threads,
as on CI, unless OPENBLAS_NUM_THREADS says otherwise.

Run: .venv/bin/python benchmarks/bench_ssa_memory.py
"""

import os
import subprocess
import sys

from _timing import print_table

N, WINDOW, RANK = 10_000, 2_500, 10
MATRIX_MIB = WINDOW * (N - WINDOW + 1) * 8 / 2**20

CHILD = """
import resource, sys
import numpy as np
import _movari_native as native
t = np.arange({n})
y = 10 + 5 * t / {n} + 3 * np.sin(2 * np.pi * t / 12) + 0.3 * np.random.default_rng(1234).standard_normal({n})
mode = sys.argv[1]
if mode != "base":
    r = native.ssa_decompose(y, {window}, {rank}, speed_mode=mode)
    assert r["meta"]["components"] == {rank}, r["meta"]
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
""".format(n=N, window=WINDOW, rank=RANK)


def peak_mib(mode):
    """Peak resident set of a fresh interpreter running the case, in MiB."""
    env = {**os.environ, "OPENBLAS_NUM_THREADS": os.environ.get("OPENBLAS_NUM_THREADS", "2")}
    out = subprocess.run([sys.executable, "-c", CHILD, mode], env=env, check=True, capture_output=True, text=True)
    return float(out.stdout)


def main():
    base = peak_mib("base")
    rows = [["base", base, "", ""]]
    for mode in ("exact", "fast"):
        peak = peak_mib(mode)
        rows.append([mode, peak, f"{peak / MATRIX_MIB:.2f}", f"{(peak - base) / MATRIX_MIB:.2f}"])
    print_table(f"ssa_decompose, N {N}, window {WINDOW}, rank {RANK}: peak MiB "
                f"(trajectory matrix {MATRIX_MIB:.1f} MiB)",
                ["mode", "peak MiB", "peak/matrix", "(peak-base)/matrix"], rows)


if __name__ == "__main__":
    main()
