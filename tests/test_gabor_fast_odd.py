"""The forward STFT of lengths that are not powers of two by a fast transform with a proven error
bound: every stored value must have the bits of the direct sum, whichever way it was decided.
Lengths 2^a 3^b 5^c take the mixed-radix engine on the frames themselves, the others (large prime
factors: 7, 97, 101, 1449 = 9 * 7 * 23, 997) the chirp transform. Each case runs through the module
and through chirp_frames alone (tests/chirp_probe.cpp), which takes the fast path for every length,
also those the module leaves to the direct transform."""

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import SLOW, slow
from tests.support.chirp_probe import build_probe, run_probe
from tests.support.gabor_models import frames_model, hann

N_FFTS = [3, 5, 6, 18, 45, 97, 100, 101, *slow(250, 360, 997, 1000, 1449)]


@pytest.fixture(scope="session")
def probe():
    return build_probe()


def finite_frames(x, win_len, hop, window):
    """Whether every windowed sample of each frame is finite (the other frames are the direct transform's)."""
    n_frames = 1 if len(x) < win_len else (len(x) - win_len) // hop + 1
    padded = np.zeros(max(len(x), win_len))
    padded[:len(x)] = x
    with np.errstate(invalid="ignore", over="ignore"):
        return np.array([np.isfinite(padded[f * hop:f * hop + win_len] * window).all() for f in range(n_frames)])


def hostile_series(n_fft, win_len, rng):
    """About six frames of series that are hard on a bound: magnitudes at the ends of both precisions,
    zeros of both signs, impulses, tones on and off a bin, pairs of tones of equal amplitude, constants,
    and non-finite samples."""
    n = win_len + 5 * max(1, win_len // 2)
    noise = rng.standard_normal(n)
    t = np.arange(n)
    impulses = np.zeros(n)
    impulses[[0, n // 3, n - 1]] = [1.0, -2.0 ** 40, 3.0]
    gap = noise.copy()
    gap[n // 4:3 * n // 4] = 0.0
    bad = noise.copy()
    bad[[n // 5, 4 * n // 5]] = [np.inf, np.nan]
    return {
        "noise": noise,
        "large": noise * 1e140,
        "beyond the bound": noise * 1e200,
        "overflowing sums": noise * 1e307,
        "tiny": noise * 1e-300,
        "subnormal": noise * 1e-315,
        "single subnormal": noise * 1e-42,
        "single overflow": noise * 3e37,
        "zeros": np.zeros(n),
        "negative zeros": np.full(n, -0.0),
        "zero stretch": gap,
        "impulses": impulses,
        "tone on a bin": np.cos(2 * np.pi * 3 * t / n_fft),
        "tone off the bins": np.sin(2 * np.pi * 0.1234567 * t),
        "equal tones on bins": np.cos(2 * np.pi * 2 * t / n_fft) - np.cos(2 * np.pi * (n_fft // 3) * t / n_fft),
        "equal tones off the bins": np.sin(2 * np.pi * 0.05 * t) + np.sin(2 * np.pi * 0.3 * t + 1.0),
        "constant": np.full(n, 3.0),
        "inf and nan": bad,
    }


@pytest.mark.parametrize("n_fft", N_FFTS, ids=lambda n: f"n_fft{n}")
@pytest.mark.parametrize("shorter", [False, True], ids=["win_len=n_fft", "win_len<n_fft"])
def test_hostile_series_get_the_direct_sums_bits(probe, rng, n_fft, shorter):
    win_len = max(1, n_fft - n_fft // 3) if shorter else n_fft
    hop = max(1, win_len // 2)
    window = rng.random(win_len) + 0.5 if shorter else hann(win_len) + 0.01
    for name, x in hostile_series(n_fft, win_len, rng).items():
        Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
        with np.errstate(over="ignore", invalid="ignore"):  # the model overflows where the transform does
            model = frames_model(x, win_len, hop, n_fft, window, exact=True).astype(np.complex64)
        clean = finite_frames(x, win_len, hop, window)
        np.testing.assert_array_equal(Z[clean].view(np.uint32), model[clean].view(np.uint32), err_msg=name)
        assert not np.isfinite(Z[~clean]).all(axis=1).any(), name
        rows, _, _, direct = run_probe(probe, x, win_len, hop, n_fft, window)
        taken = np.ones(len(Z), dtype=bool)
        taken[direct] = False
        np.testing.assert_array_equal(rows[taken].view(np.uint32), Z[taken].view(np.uint32), err_msg=name)
        # Frames with a non-finite product go to the direct transform; noise has no other reason to.
        assert set(np.flatnonzero(~clean)) <= set(direct), name
        assert direct == [] or name not in ("noise", "large"), name


F32_MAX = float(np.finfo(np.float32).max)

# Ties and near-ties of the single-precision rounding, at 1, in the subnormal range, at zero and at
# the overflow threshold, with the value each must round to.
TIES = {
    "tie to even below": (1 + 2.0 ** -24, 1.0),
    "tie to even above": (1 + 3 * 2.0 ** -24, 1 + 2.0 ** -22),
    "just above a tie": (1 + 2.0 ** -24 + 2.0 ** -52, 1 + 2.0 ** -23),
    "negative tie": (-(1 + 2.0 ** -24), -1.0),
    "subnormal tie": (1.5 * 2.0 ** -149, 2.0 ** -148),
    "tie to zero": (2.0 ** -150, 0.0),
    "negative tie to zero": (-(2.0 ** -150), -0.0),
    "above the tie to zero": (2.0 ** -150 * (1 + 2.0 ** -52), 2.0 ** -149),
    "tie to infinity": (F32_MAX + 2.0 ** 103, np.inf),
    "below the tie to infinity": (F32_MAX + 2.0 ** 103 - 2.0 ** 75, F32_MAX),
}


@pytest.mark.parametrize("n_fft", [5, 7, 25, 360, *slow(1001)], ids=lambda n: f"n_fft{n}")
@pytest.mark.parametrize("case", TIES.values(), ids=TIES.keys())
def test_rounding_ties_are_decided_by_the_direct_sums(probe, rng, n_fft, case):
    # Frames of pairs a, -a and the value last, under a ones window: bin 0's real part sums
    # to exactly the value (every partial sum is exact), the other bins hold the pairs' large
    # values, which the bound decides.
    value, rounded = case
    win_len = n_fft - 1 - n_fft % 2
    pairs = np.round(rng.standard_normal((3, win_len // 2)) * 2.0 ** 20) * 2.0 ** -10
    frames = np.concatenate([np.stack([pairs, -pairs], axis=2).reshape(3, -1), np.full((3, 1), value)], axis=1)
    x = frames.reshape(-1)
    window = np.ones(win_len)
    Z = native.gabor_stft_rfft(x, win_len, win_len, n_fft, window)
    rows, recomputed, _, direct = run_probe(probe, x, win_len, win_len, n_fft, window)
    with np.errstate(over="ignore"):  # the values beyond the single-precision range
        model = frames_model(x, win_len, win_len, n_fft, window, exact=True).astype(np.complex64)
    for got in (Z, rows):
        np.testing.assert_array_equal(got.view(np.uint32), model.view(np.uint32))
    expected = np.zeros(3, dtype=np.complex64)
    expected.real = np.float32(rounded)
    np.testing.assert_array_equal(np.ascontiguousarray(Z[:, 0]).view(np.uint32), expected.view(np.uint32))
    assert direct == [] and recomputed >= 3


@pytest.mark.parametrize(("n_fft", "share"), [(96, 0.03), (100, 0.03), (101, 0.03), (375, 0.02),
                                             pytest.param(1000, 0.02, marks=SLOW),
                                             pytest.param(1449, 0.02, marks=SLOW)],
                         ids=lambda v: str(v))
def test_white_noise_needs_few_direct_sums(probe, rng, n_fft, share):
    x = rng.standard_normal(20 * n_fft)
    x[7 * n_fft + 3] = np.nan  # frames 13 and 14 (hop n_fft / 2) are the direct transform's
    window = hann(n_fft)
    rows, recomputed, values, direct = run_probe(probe, x, n_fft, n_fft // 2, n_fft, window)
    assert direct == [13, 14]
    assert 0 < recomputed < share * values
    model = frames_model(x, n_fft, n_fft // 2, n_fft, window, exact=True).astype(np.complex64)
    taken = np.ones(len(rows), dtype=bool)
    taken[direct] = False
    np.testing.assert_array_equal(rows[taken].view(np.uint32), model[taken].view(np.uint32))
