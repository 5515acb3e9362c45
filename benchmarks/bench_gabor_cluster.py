"""gabor_cluster_decompose against an equivalent NumPy pipeline.

Both compute the same decomposition: numpy.fft.rfft of the strided frames (complex64),
single-precision standardised features, vectorised nearest-centroid labelling (first
minimum, NaN distances never winning), raw-magnitude energies, and for each cluster the
irfft of its masked spectrum with a vectorised overlap-add. win_len = n_fft = 256,
hop = 64, Gaussian window, log amplitude, every cluster used. The two are timed in turns
in one process (benchmarks/_timing.py: interleaved_best), best of the rounds; --peak adds
the peak resident set of a fresh interpreter making one call of each, above the
interpreter with NumPy and the module imported.

To time an earlier build, install it into a directory (pip install --target DIR) and run
the script with PYTHONPATH=DIR.

Run: .venv/bin/python -m benchmarks.bench_gabor_cluster [--sizes N ...] [--clusters K ...] [--peak]
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

import _movari_native as native
from benchmarks._timing import interleaved_best, machine_line, print_table
from benchmarks.bench_gabor_stft import numpy_istft, numpy_stft, window_for

ROOT = Path(__file__).resolve().parent.parent  # where the child finds this module
WIN_LEN, HOP, N_FFT = 256, 64, 256
SIZES = (10**4, 10**5, 10**6)
CLUSTERS = (2, 4, 8, 16)


def numpy_cluster(x, centroids, mu, sigma, w, thr=0.08):
    Z = numpy_stft(x, WIN_LEN, HOP, N_FFT, w)
    T, F = Z.shape
    f32 = np.float32
    a = np.abs(Z)
    z0 = (np.arange(T, dtype=f32) / f32(T - 1) - mu[0]) / sigma[0]
    z1 = (np.arange(F, dtype=f32) / f32(F - 1) - mu[1]) / sigma[1]
    z2 = (np.log1p(a) - mu[2]) / sigma[2]
    best = np.full((T, F), np.inf)
    labels = np.zeros((T, F), dtype=np.intp)
    for k, c in enumerate(centroids):  # T * F distances per centroid, strict comparison
        d0 = (z0 - c[0]).astype(np.float64)[:, None]
        d1 = (z1 - c[1]).astype(np.float64)[None, :]
        d2 = (z2 - c[2]).astype(np.float64)
        dist = d0 * d0 + d1 * d1 + d2 * d2
        closer = best > dist
        labels[closer] = k
        best = np.minimum(best, np.where(np.isnan(dist), np.inf, dist))
    trend, season = np.zeros(len(x)), np.zeros(len(x))
    comps = {}
    for k in np.unique(labels):
        comp = numpy_istft(np.where(labels == k, Z, 0), WIN_LEN, HOP, N_FFT, w, len(x))
        comps[f"Cluster_{k}"] = comp
        (trend if thr >= sigma[1] * centroids[k, 1] + mu[1] else season)[:] += comp
    return trend, season, x - trend - season, comps


def inputs(n, K):
    """The series (trend, two cycles, noise), K centroids spread over frequency, mu, sigma, window."""
    rng = np.random.default_rng(1234)
    t = np.arange(n)
    x = 1e-4 * t + np.sin(2 * np.pi * t / 50) + 0.5 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.standard_normal(n)
    centroids = np.column_stack([np.zeros(K), np.linspace(-1.6, 1.6, K), np.tile([0.0, 1.0], K)[:K]]).astype(np.float32)
    mu = np.array([0.5, 0.5, 1.0], dtype=np.float32)
    sigma = np.array([0.3, 0.3, 1.5], dtype=np.float32)
    return x, centroids, mu, sigma, window_for(WIN_LEN)


CHILD = """
import resource, sys
import numpy as np
import _movari_native as native
from benchmarks.bench_gabor_cluster import N_FFT, HOP, WIN_LEN, inputs, numpy_cluster
x, centroids, mu, sigma, w = inputs(int(sys.argv[2]), int(sys.argv[3]))
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if sys.argv[1] == "native":
    r = native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, w, True)
else:
    r = numpy_cluster(x, centroids, mu, sigma, w)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024)
"""


def peak_mib(who, n, K):
    """Peak resident set that one call adds in a fresh interpreter, in MiB."""
    out = subprocess.run([sys.executable, "-c", CHILD, who, str(n), str(K)], cwd=ROOT, env=dict(os.environ),
                         check=True, capture_output=True, text=True)
    return float(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="series lengths")
    parser.add_argument("--clusters", type=int, nargs="+", default=CLUSTERS, help="centroid counts")
    parser.add_argument("--rounds", type=int, default=7, help="timing rounds (three at the least for 10^6)")
    parser.add_argument("--peak", action="store_true", help="also measure the peak memory of one call")
    args = parser.parse_args()
    print(machine_line())
    print(f"module: {native.__file__}")
    rows = []
    for n in args.sizes:
        for K in args.clusters:
            x, centroids, mu, sigma, w = inputs(n, K)

            def ours():
                return native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, w, True)

            def peer():
                return numpy_cluster(x, centroids, mu, sigma, w)

            # The two spectra differ by rounding, which can move a bin lying on a cluster
            # boundary: the parts are compared in the L2 norm, the residual (the round trip
            # error, whatever the labels) element by element.
            r, p = ours(), peer()
            assert list(r["components"]) == list(p[3]), "different clusters used"
            for mine, theirs in zip((r["trend"], r["season"]), p[:2]):
                assert np.linalg.norm(mine - theirs) <= 1e-4 * np.linalg.norm(theirs), "parts differ"
            assert np.allclose(r["residual"], p[2], rtol=0, atol=1e-5 * np.abs(x).max()), "residuals differ"
            rounds = max(3, args.rounds // 2) if n >= 10**6 else args.rounds
            best = interleaved_best({"native": ours, "numpy": peer}, rounds=rounds)
            row = [n, K, len(r["components"]), best["native"], best["numpy"], best["numpy"] / best["native"]]
            if args.peak:
                row += [f"{peak_mib('native', n, K):.1f}", f"{peak_mib('numpy', n, K):.1f}"]
            rows.append(row)
    header = ["n", "K", "used", "native s", "numpy s", "numpy/native"]
    if args.peak:
        header += ["native MiB", "numpy MiB"]
    print_table(f"gabor_cluster_decompose (win_len = n_fft = {N_FFT}, hop = {HOP})", header, rows)


if __name__ == "__main__":
    main()
