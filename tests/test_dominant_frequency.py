"""The strongest-bin search of the dominant-frequency estimate, observed through
std_decompose (the detected period) and mssa_decompose (the mode frequencies),
against the model of the naive DFT scan with the same arithmetic (tests/support/dft_models.py):
the same angles, the math library's cosine and sine, sums in increasing index order.
The frequency screen that narrows the search is also run alone (tests/screen_probe.cpp),
on each of its paths, and its candidates checked against the same model."""

import math
import subprocess

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import SLOW, slow
from tests.support.chirp_probe import build_probe
from tests.support.dft_models import bin_powers, strongest_bin


def detected_period(x):
    """The period std_decompose derives from the strongest bin with max_period_search = n."""
    n = len(x)
    k = strongest_bin(x)
    f = k / n
    candidate = math.floor(1.0 / f + 0.5) if f > 1e-12 else n // 4
    return max(2, min(candidate, n))


def tone(n, k, phase=0.0):
    return np.cos(2 * np.pi * k * np.arange(n) / n + phase)


def impulse(n, position, height=3.0):
    x = np.zeros(n)
    x[position] = height
    return x


def with_samples(x, step, value):
    x = x.copy()
    x[::step] = value
    return x


def hostile_series(n):
    """Series whose strongest bins tie or nearly tie, or whose magnitudes defeat error bounds."""
    noise = np.random.default_rng(n).standard_normal(n)
    return {
        "tone pair 3, 5": tone(n, 3) + tone(n, 5),
        "tone pair 2, n/4": tone(n, 2, 0.4) + tone(n, n // 4, 0.4),
        "tone pair 1, last": tone(n, 1) + tone(n, n // 2 - 1),
        "tone pair in noise": tone(n, 4) + tone(n, 7) + 1e-13 * noise,
        "impulse at 0": impulse(n, 0),
        "impulse at 1": impulse(n, 1),
        "impulse at n/3": impulse(n, n // 3),
        "impulse at end": impulse(n, n - 1, -0.7),
        "constant": np.full(n, 3.0),
        "alternating": 2.5 * (-1.0) ** np.arange(n),
        "white noise": noise,
        "subnormal": noise * 1e-310,
        "subnormal samples": with_samples(noise, 7, 5e-324),
        "tiny": noise * 1e-200,
        "huge": noise * 1e140,
        "near overflow": noise * 1e150,
        "power overflows": noise * 1e153,
        "nan sample": with_samples(noise, n, np.nan),
        "inf sample": with_samples(noise, n - 1, np.inf),
        "inf and -inf": with_samples(with_samples(noise, 5, np.inf), 11, -np.inf),
    }


LENGTHS = [64, 97, 100, 128, *slow(251, 360, 509, 512)]


@pytest.mark.parametrize("n", LENGTHS, ids=lambda n: f"n{n}")
def test_detected_period_matches_the_naive_scan(n):
    mismatches = {}
    for name, x in hostile_series(n).items():
        got = native.std_decompose(x, max_period_search=n)["meta"]["period"]
        want = detected_period(x)
        if got != want:
            mismatches[name] = (got, want)
    assert mismatches == {}


@pytest.mark.parametrize("n", [97, 200, 331, *slow(1000)], ids=lambda n: f"n{n}")
def test_tone_pairs_resolve_to_the_naive_winner(n):
    # Equal-amplitude pairs: the winner is decided by rounding alone, and the
    # two bins give different periods, so the test sees which one won.
    for k1, k2 in [(2, 3), (3, 5), (4, 9)]:
        x = tone(n, k1) + tone(n, k2)
        assert native.std_decompose(x, max_period_search=n)["meta"]["period"] == detected_period(x), (k1, k2)


@pytest.mark.parametrize("n", [50001, *slow(70000, 131074)], ids=lambda n: f"n{n}")
def test_long_series_match_the_naive_scan_of_their_strongest_bins(n):
    # Too long for the whole naive scan: NumPy's FFT, accurate to far better
    # than 1e-6 relative here, picks the bins that can be the strongest, and
    # the naive sums decide among them.
    rng = np.random.default_rng(n)
    for x in [tone(n, 3) + tone(n, 5), tone(n, 2) + tone(n, 7, 1.0) + 1e-9 * rng.standard_normal(n),
              rng.standard_normal(n)]:
        approx = np.abs(np.fft.rfft(x)[1 : n // 2 + 1]) ** 2
        near = np.flatnonzero(approx >= approx.max() * (1 - 1e-6)) + 1
        powers = bin_powers(x, near)
        k = int(near[int(np.argmax(powers))])
        expected = max(2, min(math.floor(n / k + 0.5), n))
        assert native.std_decompose(x, max_period_search=n)["meta"]["period"] == expected


def channel_means(modes):
    """Each mode's channel mean, summed channel by channel in order, as the estimate sees it."""
    s = np.zeros(modes.shape[:2])
    for c in range(modes.shape[2]):
        s = s + modes[:, :, c]
    return s / modes.shape[2]


@pytest.mark.parametrize("n, channels, window, rank, fs", [
    (97, 2, 20, 6, 1.0),
    pytest.param(256, 3, 40, 8, 12.0, marks=SLOW),
    pytest.param(360, 2, 60, 10, 1.0, marks=SLOW),
    pytest.param(509, 4, 50, 6, 0.5, marks=SLOW),
], ids=lambda v: str(v))
def test_mode_frequencies_match_the_naive_scan(n, channels, window, rank, fs):
    t = np.arange(n)
    rng = np.random.default_rng(n)
    y = np.column_stack([np.cos(2 * np.pi * 5 * t / n + c) + np.cos(2 * np.pi * 9 * t / n) + 0.3 * rng.standard_normal(n)
                         for c in range(channels)])
    r = native.mssa_decompose(y, window, rank, fs=fs)
    means = channel_means(r["components"]["modes"])
    expected = [(strongest_bin(m) * fs) / n for m in means]
    assert r["meta"]["dominant_frequencies"] == expected


# ---- the frequency screen alone -------------------------------------------------------
#
# The screen transforms the series' n/2 pairs (even n) or its n samples (odd n) directly
# when that length is 2^a 3^b 5^c, by a chirp convolution on the mixed-radix transform
# otherwise; the lengths below take each path.


@pytest.fixture(scope="module")
def screen_probe():
    return build_probe(target="screen_probe")


def screen(probe, x):
    """The screen's candidate bins (1 .. n/2) of x, or None where it gives no proof."""
    x = np.ascontiguousarray(x, dtype=np.float64)
    data = np.array([len(x)], dtype=np.int64).tobytes() + x.tobytes()
    out = subprocess.run([str(probe)], input=data, capture_output=True, check=True).stdout.split()
    return None if out == [b"none"] else {int(k) for k in out}


def screen_series(n):
    """hostile_series plus near-ties and tones between bins."""
    t = np.arange(n)
    return {
        **hostile_series(n),
        "near tie 3, 6": tone(n, 3) + (1 + 2e-16) * tone(n, 6),
        "near tie 2, 9 in noise": tone(n, 2) + (1 - 1e-15) * tone(n, 9) + 1e-14 * np.random.default_rng(3).standard_normal(n),
        "between bins": np.cos(2 * np.pi * 4.5 * t / n),
        "on and off bin": tone(n, 5) + np.cos(2 * np.pi * 7.5 * t / n),
        "quarter bin pair": np.cos(2 * np.pi * 3.25 * t / n) + np.cos(2 * np.pi * 3.75 * t / n + 1.0),
    }


# Series on which the screen must give a proof, and those on which it must not.
PROVEN = ["tone pair 3, 5", "tone pair 2, n/4", "tone pair 1, last", "tone pair in noise", "huge",
          "subnormal samples", "near tie 3, 6", "between bins", "on and off bin"]
UNPROVEN = ["nan sample", "inf sample", "inf and -inf", "subnormal", "tiny", "power overflows"]

SCREEN_LENGTHS = {
    # even n, n/2 = 2^a 3^b 5^c: the direct transform of the pairs
    "direct even 64": 64, "direct even 100": 100, "direct even 486": 486,
    # odd n = 3^b 5^c: the direct transform of the samples
    "direct odd 75": 75, "direct odd 243": 243,
    # another prime factor: the chirp transform
    "chirp odd 97": 97, "chirp even 98": 98, "chirp even 202": 202, "chirp odd 343": 343,
}


@pytest.mark.parametrize("n", [*SCREEN_LENGTHS.values()], ids=[*SCREEN_LENGTHS])
def test_screen_keeps_every_bin_that_can_win(screen_probe, n):
    missed, wrong_proof = {}, {}
    for name, x in screen_series(n).items():
        kept = screen(screen_probe, x)
        if (kept is None) != (name in UNPROVEN) and (name in PROVEN or name in UNPROVEN):
            wrong_proof[name] = kept
        if kept is None:
            continue
        powers = bin_powers(x, np.arange(1, n // 2 + 1))
        strongest = set(np.flatnonzero(powers == powers.max()) + 1)
        if not strongest <= kept or strongest_bin(x) not in kept:
            missed[name] = (sorted(strongest), sorted(kept))
    assert (missed, wrong_proof) == ({}, {})


@pytest.mark.parametrize("n", [2 * 9973, 9973, *slow(5**6, 2 * 3**9, 10007)], ids=lambda n: f"n{n}")
def test_screen_keeps_the_strongest_bins_of_long_series(screen_probe, n):
    # Too long for the whole naive scan: NumPy's FFT, accurate to far better than 1e-6
    # relative here, names the bins that can be the strongest; the naive sums of those and
    # of the candidates must put the strongest among the candidates, and the candidates
    # must be few.
    rng = np.random.default_rng(n)
    for x in [tone(n, 3) + tone(n, 5), tone(n, 2) + tone(n, 7, 1.0) + 1e-9 * rng.standard_normal(n),
              rng.standard_normal(n), 1e-80 * (tone(n, 11) + rng.standard_normal(n))]:
        kept = screen(screen_probe, x)
        assert kept is not None and len(kept) <= 8
        approx = np.abs(np.fft.rfft(x)[1 : n // 2 + 1]) ** 2
        near = set(np.flatnonzero(approx >= approx.max() * (1 - 1e-6)) + 1)
        bins = np.array(sorted(near | kept))
        powers = bin_powers(x, bins)
        assert set(bins[powers == powers.max()]) <= kept
