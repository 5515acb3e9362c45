"""vmd_decompose against the NumPy VMD packages on PyPI, identical settings.

Every run does the same 499 iterations (tol far below any reachable change,
the peers' fixed budget of 500), so the times compare equal work. Peers:
vmdpy (the usual pick), and fast-vmdpy on its NumPy path and with Numba (its
optional accelerator; compiled before timing). The peers hand back the modes
of their second-to-last iteration, so their results are checked against
ours after 498 iterations (max_iter 499). All contestants of a row are timed
in turns in one process (_timing.interleaved_best). Run by hand:

    .venv/bin/python -m benchmarks.bench_vmd_decompose [--full] [--before MODULE_FILE]

--full also times the slow peers at the largest size (several minutes); by
default vmdpy is skipped where its iteration history would exceed 4 GiB and
fast-vmdpy's NumPy path above N = 10^4. --before adds another build of the
module (the path of its extension file, say the one installed from the
commit before a change), timed as "before" in the same turns.
"""

import sys

import numpy as np

import _movari_native as native
from benchmarks._timing import interleaved_best, other_build, print_table

ALPHA, TAU, DC, INIT, TOL = 2000.0, 0.0, 0, 1, 1e-300
SIZES = [1_000, 10_000, 100_000]
MODES = [3, 4, 6]
HISTORY_CAP = 4 * 2**30  # bytes of vmdpy's (500, 2N, K) complex history


def peers():
    """(name, fn(y, K) -> modes, applies(N, K)) for every installed peer."""
    full = "--full" in sys.argv
    found = []
    try:
        from vmdpy import VMD
        found.append(("vmdpy", lambda y, K: VMD(y, ALPHA, TAU, K, DC, INIT, TOL)[0],
                      lambda N, K: full or 500 * 2 * N * K * 16 <= HISTORY_CAP))
    except ImportError:
        print("vmdpy not installed: pip install -e '.[bench]'")
    try:
        import fast_vmdpy

        def fast(use_numba):
            return lambda y, K: fast_vmdpy.VMD(y, ALPHA, TAU, K, DC, INIT, TOL, max_iterations=500,
                                               use_numba=use_numba)[0]

        found.append(("fast-vmdpy numpy", fast(False), lambda N, K: full or N <= 10_000))
        try:
            import numba  # noqa: F401

            found.append(("fast-vmdpy numba", fast(True), lambda N, K: True))
        except ImportError:
            print("numba not installed: fast-vmdpy's accelerated path not timed")
    except ImportError:
        print("fast-vmdpy not installed: pip install -e '.[bench]'")
    return found


def series(N):
    """Three well-separated tones and a little noise."""
    t = np.arange(N)
    rng = np.random.default_rng(1234)
    return (np.cos(2 * np.pi * 0.01 * t) + 0.5 * np.cos(2 * np.pi * 0.12 * t)
            + 0.25 * np.cos(2 * np.pi * 0.31 * t) + 0.05 * rng.standard_normal(N))


def main():
    found = peers()
    before = other_build(sys.argv[sys.argv.index("--before") + 1]) if "--before" in sys.argv else None
    for _, fn, _ in found:
        fn(series(64), 3)  # imports, Numba compilation
    header = ["N", "K", "native s"] + (["before s", "before/native"] if before else [])
    header += [h for name, _, _ in found for h in (f"{name} s", "ratio")] + ["max |diff|"]
    rows = []
    for N in SIZES:
        y = series(N)
        for K in MODES:
            ours = native.vmd_decompose(y, ALPHA, TAU, K, DC, INIT, TOL, 499)
            assert ours["meta"]["iterations"] == 498
            calls = {"native": lambda: native.vmd_decompose(y, ALPHA, TAU, K, DC, INIT, TOL)}
            if before:
                earlier = before.vmd_decompose(y, ALPHA, TAU, K, DC, INIT, TOL, 499)
                assert np.array_equal(earlier["modes"], ours["modes"])
                calls["before"] = lambda: before.vmd_decompose(y, ALPHA, TAU, K, DC, INIT, TOL)
            diff = 0.0
            for name, fn, applies in found:
                if applies(N, K):
                    diff = max(diff, float(np.max(np.abs(fn(y, K) - ours["modes"]))))
                    calls[name] = lambda fn=fn: fn(y, K)
            best = interleaved_best(calls, rounds=3, min_time=0.2)
            row = [N, K, best["native"]]
            if before:
                row += [best["before"], f"{best['before'] / best['native']:.2f}x"]
            for name, _, _ in found:
                row += [best[name], f"{best[name] / best['native']:.1f}x"] if name in best else ["skipped", "-"]
            row.append(f"{diff:.1e}")
            rows.append(row)
            print(".", end="", flush=True)
    print_table("vmd_decompose, 499 iterations (ratio = peer time / native time; "
                "max |diff| = largest mode difference to a peer)", header, rows)


if __name__ == "__main__":
    main()
