"""Gabor STFT and inverse STFT, and the transform engine beneath them."""

import re
import subprocess
import sys

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, ATOL_SINGLE, RTOL_DOUBLE, RTOL_SINGLE, SLOW, STFT_MSG, slow
from tests.support.gabor_models import frames_model, hann, istft_model

ISTFT_MSG = "Gabor ISTFT requires valid win_len, hop, n_fft, and length."


def one_frame(x):
    """The transform of x (length n) through a one-frame STFT with a ones window, n_fft = n."""
    n = len(x)
    return native.gabor_stft_rfft(x, n, 1, n, np.ones(n))[0]


# ---- frames and bins ----

@pytest.mark.parametrize(("n", "frames"), [
    (0, 1), (5, 1), (8, 1), (8 + 3 - 1, 1), (8 + 3, 2), (8 + 3 * 10, 11),
], ids=["empty", "shorter", "n=win_len", "one-hop-short", "n=win_len+hop", "eleven"])
@pytest.mark.parametrize("n_fft", [8, 9, 16])
def test_frame_and_bin_counts(rng, n, frames, n_fft):
    Z = native.gabor_stft_rfft(rng.standard_normal(n), 8, 3, n_fft, hann(8))
    assert Z.dtype == np.complex64
    assert Z.shape == (frames, n_fft // 2 + 1)
    assert Z.flags.c_contiguous and Z.flags.owndata and Z.flags.writeable


def test_empty_series_gives_one_zero_frame():
    Z = native.gabor_stft_rfft(np.array([]), 4, 2, 6, np.ones(4))
    assert Z.shape == (1, 4)
    assert np.all(Z == 0)


def test_short_series_is_zero_filled_past_its_end(rng):
    x = rng.standard_normal(5)
    Z = native.gabor_stft_rfft(x, 8, 2, 8, np.ones(8))
    np.testing.assert_allclose(Z[0], np.fft.rfft(np.r_[x, 0, 0, 0]), rtol=RTOL_SINGLE, atol=ATOL_SINGLE)


def test_unanalysed_tail_does_not_change_the_spectrum(rng):
    x = rng.standard_normal(8 + 3 - 1)
    Z = native.gabor_stft_rfft(x, 8, 3, 8, hann(8))
    Z_head = native.gabor_stft_rfft(x[:8], 8, 3, 8, hann(8))
    np.testing.assert_array_equal(Z, Z_head)


# ---- the transform engine, one frame with a ones window ----

@pytest.mark.parametrize("n", [1, 2, 3, 7, 8, 12, 64])
def test_impulse_transforms_to_ones(n):
    x = np.zeros(n)
    x[0] = 1.0
    np.testing.assert_allclose(one_frame(x), np.ones(n // 2 + 1), rtol=0, atol=1e-6)


@pytest.mark.parametrize("n", [1, 2, 3, 7, 8, 12, 64])
def test_constant_transforms_to_n_at_bin_zero(n):
    expected = np.zeros(n // 2 + 1, dtype=complex)
    expected[0] = n
    np.testing.assert_allclose(one_frame(np.ones(n)), expected, rtol=0, atol=1e-5 * n)


def test_length_one_and_two_known_answers():
    assert one_frame(np.array([2.5]))[0] == np.complex64(2.5)
    np.testing.assert_array_equal(one_frame(np.array([3.0, 1.0])), np.array([4.0, 2.0], dtype=np.complex64))


def test_unit_window_length_one_frames(rng):
    x = rng.standard_normal(9)
    Z = native.gabor_stft_rfft(x, 1, 1, 1, np.array([0.5]))
    assert Z.shape == (9, 1)
    np.testing.assert_array_equal(Z[:, 0], (x * 0.5).astype(np.complex64))


@pytest.mark.parametrize("n", [1, 2, 7, 8, 13, 32, 100, 128, 1024])
def test_engine_against_a_direct_dft(rng, n):
    """Both paths (radix-2 for powers of two, direct otherwise) against an exact DFT."""
    x = rng.standard_normal(n)
    j = np.arange(n)
    k = np.arange(n // 2 + 1)
    dft = np.exp(-2j * np.pi * np.outer(k, j) / n) @ x
    np.testing.assert_allclose(one_frame(x), dft, rtol=RTOL_SINGLE, atol=ATOL_SINGLE * np.sqrt(n))


def test_radix2_and_direct_paths_on_one_frame(rng):
    """The same frame zero-padded to 64 (radix-2) and transformed at 63 (direct)."""
    x = rng.standard_normal(63)
    for n_fft in (63, 64):
        Z = native.gabor_stft_rfft(x, 63, 1, n_fft, np.ones(63))[0]
        np.testing.assert_allclose(Z, np.fft.rfft(x, n=n_fft), rtol=RTOL_SINGLE, atol=ATOL_SINGLE)


# The direct transform of lengths that are not powers of two against its model, bit for bit:
# output counts that are not whole groups of those made together, runs of many frame pairs with
# a half-filled last pair, and a length whose sines and cosines are made a block at a time. A
# non-finite sample makes its frames non-finite and leaves the others exact.
@pytest.mark.parametrize(("n", "win_len", "hop", "n_fft"), [
    (300, 15, 4, 15), (200, 10, 3, 21), (562, 100, 7, 100), pytest.param(4000, 800, 400, 1449, marks=SLOW),
], ids=["odd", "padded-odd", "many-pairs", "blocked"])
def test_direct_transform_bit_for_bit(rng, n, win_len, hop, n_fft):
    x = rng.standard_normal(n)
    x[[n // 3, n // 2]] = [np.inf, np.nan]
    window = rng.random(win_len)
    Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    model = frames_model(x, win_len, hop, n_fft, window, exact=True).astype(np.complex64)
    finite = np.isfinite(model).all(axis=1)
    assert 0 < finite.sum() < len(Z)
    np.testing.assert_array_equal(Z[finite].view(np.uint32), model[finite].view(np.uint32))
    assert not np.isfinite(Z[~finite]).all(axis=1).any()
    spectrum = (rng.standard_normal(Z.shape) + 1j * rng.standard_normal(Z.shape)).astype(np.complex64)
    y = native.gabor_istft_rfft(spectrum, win_len, hop, n_fft, window, n - 3)
    expected = istft_model(spectrum, win_len, hop, n_fft, window, n - 3, exact=True)
    np.testing.assert_array_equal(y.view(np.uint64), expected.view(np.uint64))


def assert_bits_where_finite(ours, model):
    """Every part that is finite in the model (the plain product summed in order of j) has its bits
    in ours; the others are not finite in ours either (the library's product may turn a NaN of the
    plain formula into an infinity, never into a finite value)."""
    ours, model = ours.view(ours.real.dtype), model.view(model.real.dtype)
    finite = np.isfinite(model)
    np.testing.assert_array_equal(ours[finite].view(np.uint8), model[finite].view(np.uint8))
    assert not np.isfinite(ours[~finite]).any()


# The direct sums against their model, bit for bit, at whichever lane width the build uses (the
# lanes sessions run this at each): 1, 2, 3 and 5 frames leave the last group of two or four frames
# part-filled; odd lengths, even ones and lengths with a large prime factor; series near the
# subnormal scale and near overflow (sums that overflow take the library's product), spectra with
# bins not finite, subnormal in single precision or near its limit.
@pytest.mark.parametrize("n_frames", [1, 2, 3, 5])
@pytest.mark.parametrize(("win_len", "n_fft"), [(15, 15), (75, 100), (194, 194), (300, 331)],
                         ids=["odd", "even-padded", "2x97", "prime-padded"])
def test_direct_frames_against_the_model_on_hostile_frames(rng, win_len, n_fft, n_frames):
    hop = win_len // 3
    n = win_len + (n_frames - 1) * hop
    window = hann(win_len) + 0.1
    shape = (n_frames, n_fft // 2 + 1)
    bad = [(n_frames - 1, 1, complex(np.inf, 1.0)), (0, n_fft // 3, complex(np.nan, 0.0)),
           (n_frames // 2, 0, complex(1.0, -np.inf))]
    for scale, bin_scale in [(1.0, 1.0), (1e-300, 1e-41), (1e306, 1e38)]:
        x = rng.standard_normal(n) * scale
        x[n // 2] = np.inf if scale == 1.0 else x[n // 2]
        Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
        with np.errstate(over="ignore", invalid="ignore"):
            model = frames_model(x, win_len, hop, n_fft, window, exact=True)
            assert_bits_where_finite(Z, model.astype(np.complex64))
            spectrum = ((rng.standard_normal(shape) + 1j * rng.standard_normal(shape)) * bin_scale).astype(
                np.complex64)
        if scale != 1e-300:
            for f, k, value in bad:
                spectrum[f, k] = value
        y = native.gabor_istft_rfft(spectrum, win_len, hop, n_fft, window, n)
        with np.errstate(over="ignore", invalid="ignore"):
            assert_bits_where_finite(y, istft_model(spectrum, win_len, hop, n_fft, window, n, exact=True))
        if scale == 1e-300:  # nothing overflows, no bin is bad: every value is compared
            assert np.isfinite(Z).all() and np.isfinite(y).all()


# ---- the STFT against numpy ----

@pytest.mark.parametrize(("n", "win_len", "hop", "n_fft"), [
    (200, 16, 4, 16), (200, 16, 5, 32), (200, 15, 7, 15), (200, 10, 3, 21),
    (468, 24, 6, 64), (97, 32, 32, 32), (50, 12, 20, 12),
], ids=["pow2", "padded-pow2", "odd", "padded-odd", "co2-size", "no-overlap", "gaps"])
def test_stft_against_numpy_frames(rng, n, win_len, hop, n_fft):
    x = rng.standard_normal(n) * 10
    window = hann(win_len) + 0.1
    Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    np.testing.assert_allclose(Z, frames_model(x, win_len, hop, n_fft, window),
                               rtol=RTOL_SINGLE, atol=ATOL_SINGLE * 10 * np.sqrt(n_fft))


def test_stft_of_the_co2_series(co2):
    t = np.arange(len(co2))
    detrended = co2 - np.polyval(np.polyfit(t, co2, 2), t)
    window = np.exp(-0.5 * ((np.arange(48) - 23.5) / 8.0) ** 2)
    for x in (co2, detrended):
        Z = native.gabor_stft_rfft(x, 48, 12, 64, window)
        model = frames_model(x, 48, 12, 64, window)
        np.testing.assert_allclose(Z, model, rtol=RTOL_SINGLE, atol=RTOL_SINGLE * np.abs(model).max())
    # The yearly cycle, 64 / 12 = 5.3 cycles per frame, is the strongest line above the trend.
    assert np.argmax(np.abs(Z[:, 3:]).mean(axis=0)) + 3 == 5


@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan], ids=["inf", "-inf", "nan"])
@pytest.mark.parametrize("n_fft", [16, 15])
def test_non_finite_samples_stay_in_their_frames(rng, bad, n_fft):
    x = rng.standard_normal(64)
    x[40] = bad
    Z = native.gabor_stft_rfft(x, 8, 8, n_fft, np.ones(8))
    finite = np.isfinite(Z).all(axis=1)
    np.testing.assert_array_equal(finite, np.arange(8) != 5)
    np.testing.assert_allclose(Z[finite], frames_model(x, 8, 8, n_fft, np.ones(8))[finite],
                               rtol=RTOL_SINGLE, atol=ATOL_SINGLE)
    assert np.isnan(Z[5]).any() or np.isinf(Z[5]).any()


# Frames are transformed two or four at a time: each must get exactly the bits it gets alone,
# whatever the frames beside it hold (a non-finite frame is redone on its own), the frames of a
# last, partly filled block too.
@pytest.mark.parametrize("n_frames", [1, 2, 3, 5, 6, 7, 67])
@pytest.mark.parametrize("n_fft", [8, 9, 100, 128, 1024])
def test_frames_transformed_together_match_frames_alone(rng, n_frames, n_fft):
    win_len = hop = n_fft - n_fft // 4  # zero padding; frames side by side, so each inverse is alone
    window = rng.random(win_len)
    x = rng.standard_normal(n_frames * hop)
    x[[hop, 2 * hop + 3, 3 * hop + 1][:n_frames - 1]] = [np.inf, np.nan, -np.inf][:n_frames - 1]
    Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    y = native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, len(x))
    for f in range(n_frames):
        frame = slice(f * hop, (f + 1) * hop)
        alone = native.gabor_stft_rfft(x[frame], win_len, hop, n_fft, window)
        np.testing.assert_array_equal(Z[f:f + 1].view(np.uint32), alone.view(np.uint32))
        y_alone = native.gabor_istft_rfft(Z[f:f + 1], win_len, hop, n_fft, window, win_len)
        np.testing.assert_array_equal(y[frame].view(np.uint64), y_alone.view(np.uint64))
    assert np.isfinite(Z[0]).all() and np.isfinite(y[:hop]).all()
    assert all(not np.isfinite(Z[f]).all() for f in range(1, min(n_frames, 4)))


# A block whose parts sum, times 2^32, to a finite value (every part finite and below 2^992)
# provably meets no infinity in its stages and skips the search for NaN parts; other blocks
# take the checked butterflies. Frames on either side of that line, alone or beside a frame
# with an infinity (which sends the whole block the checked way), get the same bits: the
# largest overflow single precision, but must come out infinite, never NaN.
@pytest.mark.parametrize("peak", [2.0**900, 2.0**990, 2.0**993, 1.7e308])
@pytest.mark.parametrize("n_fft", [64, 4096])
def test_large_frames_get_the_same_bits_unchecked_and_checked(rng, peak, n_fft):
    win_len = hop = n_fft
    x = rng.standard_normal(3 * hop) * 2.0**-30
    x[[3, hop + 7]] = [peak, -peak]
    window = np.ones(win_len)
    beside_inf = x.copy()
    beside_inf[2 * hop + 1] = np.inf
    for series in (x, beside_inf):
        Z = native.gabor_stft_rfft(series, win_len, hop, n_fft, window)
        for f in range(2):
            alone = native.gabor_stft_rfft(series[f * hop:(f + 1) * hop], win_len, hop, n_fft, window)
            np.testing.assert_array_equal(Z[f:f + 1].view(np.uint32), alone.view(np.uint32))
        assert not np.isnan(Z[:2].view(np.float32)).any()


def test_inputs_are_not_modified(rng):
    x = rng.standard_normal(50)
    window = hann(10)
    x0, w0 = x.copy(), window.copy()
    Z = native.gabor_stft_rfft(x, 10, 5, 16, window)
    Z0 = Z.copy()
    native.gabor_istft_rfft(Z, 10, 5, 16, window, 50)
    np.testing.assert_array_equal(x, x0)
    np.testing.assert_array_equal(window, w0)
    np.testing.assert_array_equal(Z, Z0)


def test_lists_and_other_dtypes_are_converted(rng):
    x = rng.standard_normal(20)
    Z = native.gabor_stft_rfft(x.astype(np.float32).tolist(), 4, 2, 4, [1, 1, 1, 1])
    np.testing.assert_allclose(Z, frames_model(x.astype(np.float32), 4, 2, 4, np.ones(4)),
                               rtol=RTOL_SINGLE, atol=ATOL_SINGLE)


# ---- the inverse ----

@pytest.mark.parametrize(("win_len", "hop", "n_fft"), [
    (16, 4, 16), (16, 8, 32), (15, 5, 15), (15, 4, 21), (7, 3, 7), (1, 1, 1), (2, 1, 3),
], ids=["even", "even-padded", "odd", "odd-padded", "odd-small", "unit", "n_fft=3"])
def test_round_trip(rng, win_len, hop, n_fft):
    """Odd n_fft round-trips too: the last stored bin is mirrored like the others."""
    n = 120
    x = rng.standard_normal(n)
    window = hann(win_len) + 0.2
    Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    y = native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, n)
    assert y.dtype == np.float64 and y.shape == (n,)
    reach = (Z.shape[0] - 1) * hop + win_len
    np.testing.assert_allclose(y[:reach], x[:reach], rtol=0, atol=1e-5)
    np.testing.assert_array_equal(y[reach:], 0.0)


@pytest.mark.parametrize(("rows", "win_len", "hop", "n_fft", "length"), [
    (9, 16, 4, 16, 48), (9, 16, 4, 16, 30), (9, 16, 4, 16, 100), (5, 8, 12, 10, 60), (4, 9, 3, 9, 20),
], ids=["exact-reach", "clipped", "past-reach", "gaps", "odd"])
def test_inverse_against_numpy_model(rng, rows, win_len, hop, n_fft, length):
    """Any spectrum (not only an STFT): Hermitian rebuild, clipping, gaps, trailing zeros."""
    nb = n_fft // 2 + 1
    Z = (rng.standard_normal((rows, nb)) + 1j * rng.standard_normal((rows, nb))).astype(np.complex64)
    if n_fft % 2 == 0:
        Z[:, [0, -1]] = Z[:, [0, -1]].real  # irfft ignores their imaginary parts; so does the inverse
    else:
        Z[:, 0] = Z[:, 0].real
    window = hann(win_len) + 0.3
    y = native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length)
    np.testing.assert_allclose(y, istft_model(Z, win_len, hop, n_fft, window, length),
                               rtol=RTOL_DOUBLE * 1e3, atol=1e-9)


def test_imaginary_parts_of_dc_and_nyquist_are_discarded(rng):
    Z = (rng.standard_normal((6, 5)) + 1j * rng.standard_normal((6, 5))).astype(np.complex64)
    Z_real_ends = Z.copy()
    Z_real_ends[:, [0, -1]] = Z[:, [0, -1]].real
    window = hann(8) + 0.1
    np.testing.assert_allclose(native.gabor_istft_rfft(Z, 8, 2, 8, window, 20),
                               native.gabor_istft_rfft(Z_real_ends, 8, 2, 8, window, 20),
                               rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)


def test_gaps_between_frames_come_back_as_zero(rng):
    x = rng.standard_normal(40)
    Z = native.gabor_stft_rfft(x, 4, 10, 4, np.ones(4))
    y = native.gabor_istft_rfft(Z, 4, 10, 4, np.ones(4), 40)
    covered = (np.arange(40) % 10) < 4
    np.testing.assert_allclose(y[covered], x[covered], rtol=0, atol=1e-5)
    np.testing.assert_array_equal(y[~covered], 0.0)


def test_window_with_zero_end_samples(rng):
    """A periodic Hann window is 0 at its first sample: nothing covers sample 0 with weight."""
    x = rng.standard_normal(64)
    Z = native.gabor_stft_rfft(x, 16, 4, 16, hann(16))
    y = native.gabor_istft_rfft(Z, 16, 4, 16, hann(16), 64)
    assert y[0] == 0.0
    np.testing.assert_allclose(y[1:], x[1:], rtol=0, atol=1e-5)


@pytest.mark.parametrize("length", [0, 1, 17])
def test_zero_row_spectrum_gives_zeros(length):
    y = native.gabor_istft_rfft(np.zeros((0, 5), dtype=np.complex64), 8, 4, 8, np.ones(8), length)
    assert y.dtype == np.float64 and y.shape == (length,)
    np.testing.assert_array_equal(y, 0.0)


def test_length_zero_gives_an_empty_array(rng):
    Z = native.gabor_stft_rfft(rng.standard_normal(30), 8, 4, 8, np.ones(8))
    y = native.gabor_istft_rfft(Z, 8, 4, 8, np.ones(8), 0)
    assert y.dtype == np.float64 and y.shape == (0,)


def test_huge_hop_does_not_overflow_frame_starts(rng):
    """Frame starts f * hop pass the 32-bit range; those frames reach no returned sample."""
    Z = (rng.standard_normal((4, 5)) + 0j).astype(np.complex64)
    window = np.ones(8)
    y = native.gabor_istft_rfft(Z, 8, 2**30, 8, window, 16)
    np.testing.assert_array_equal(y, native.gabor_istft_rfft(Z[:1], 8, 2**30, 8, window, 16))
    assert np.all(y[8:] == 0.0) and np.any(y[:8] != 0.0)
    x = rng.standard_normal(10)
    assert native.gabor_stft_rfft(x, 4, 2**31 - 1, 4, np.ones(4)).shape == (1, 3)


def test_result_too_large_for_memory_raises_memory_error():
    """10**6 frames of 2**29 + 1 bins: the complex64 result alone would take 4 PB."""
    with pytest.raises(MemoryError):
        native.gabor_stft_rfft(np.zeros(10**6), 1, 1, 2**30, np.ones(1))


# Frames of 2**17 points and more are transformed one at a time: the two halves of a block after
# the bit reversal side by side, then stages across them. An exact check: with every odd sample
# zero, those stages add zeros to the transform of the even samples, so the first n_fft / 2 + 1
# bins of the stuffed frame are bit for bit those of the frame of even samples at half the
# length (2**16: two frames at a time; 2**19 and 2**20: one at a time, 2**21: beyond the tables).
@pytest.mark.parametrize("n_fft", [2**17, *slow(2**20, 2**21)])
def test_single_frames_against_half_length_frames(rng, n_fft):
    win_len, hop, half = 1500, 1000, n_fft // 2
    window = hann(win_len) + 0.1
    x = rng.standard_normal(win_len + 2 * hop)
    x[win_len + hop + 7] = np.inf  # the last frame: NaN parts take the library's product
    stuffed = np.zeros(2 * len(x))
    stuffed[::2] = x
    stuffed_window = np.ones(2 * win_len)
    stuffed_window[::2] = window
    Z = native.gabor_stft_rfft(stuffed, 2 * win_len, 2 * hop, n_fft, stuffed_window)
    Z_half = native.gabor_stft_rfft(x, win_len, hop, half, window)
    np.testing.assert_array_equal(Z[:, :half // 2 + 1], Z_half)
    np.testing.assert_array_equal(Z[:, half], Z_half[:, 0])
    finite_frames = frames_model(stuffed[:2 * (win_len + hop)], 2 * win_len, 2 * hop, n_fft, stuffed_window)
    np.testing.assert_allclose(Z[:2], finite_frames, rtol=RTOL_SINGLE, atol=ATOL_SINGLE * 10)
    assert not np.isfinite(Z[2]).all()


@pytest.mark.parametrize("n_fft", [2**17, *slow(2**20)])
def test_single_frame_inverse_against_numpy_model(rng, n_fft):
    rows, win_len, hop = 3, 3000, 2000
    Z = (rng.standard_normal((rows, n_fft // 2 + 1)) + 1j * rng.standard_normal((rows, n_fft // 2 + 1)))
    Z = Z.astype(np.complex64)
    Z[:, [0, -1]] = Z[:, [0, -1]].real
    window = hann(win_len) + 0.3
    y = native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, 8000)
    np.testing.assert_allclose(y, istft_model(Z, win_len, hop, n_fft, window, 8000), rtol=0, atol=1e-9)


# Frames above 2**20 points are transformed in place, with no tables beside them.
BIG_FFT = 2**21


@SLOW
def test_big_frames_against_numpy(rng):
    x = rng.standard_normal(3000)
    window = hann(3000) + 0.1
    Z = native.gabor_stft_rfft(x, 3000, 3000, BIG_FFT, window)
    assert Z.shape == (1, BIG_FFT // 2 + 1)
    np.testing.assert_allclose(Z[0], np.fft.rfft(x * window, n=BIG_FFT), rtol=RTOL_SINGLE, atol=ATOL_SINGLE * 10)
    y = native.gabor_istft_rfft(Z, 3000, 3000, BIG_FFT, window, 3000)
    np.testing.assert_allclose(y, x, rtol=0, atol=1e-5)


# The peak resident memory of the call alone: the high-water mark is reset to the current
# size just before it (getrusage would report the peak of the forking test process).
PEAK_MEMORY = """
import numpy as np, _movari_native as native
def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))
n = {n}
args = {args}
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS:")
native.{name}(*args)
print(status("VmHWM:") - before)
"""
LONG = 3 * 2**20


@pytest.mark.parametrize(("name", "args", "n", "budget"), [
    pytest.param("gabor_stft_rfft", "(np.ones(8), 8, 1, n, np.ones(8))", BIG_FFT, 1.8 * 16 * BIG_FFT, marks=SLOW),
    pytest.param("gabor_istft_rfft", "(np.ones((1, n // 2 + 1), np.complex64), 8, 1, n, np.ones(8), 8)", BIG_FFT,
                 1.8 * 16 * BIG_FFT, marks=SLOW),
    ("gabor_istft_rfft", "(np.ones((3, 5), np.complex64), 8, 2**20, 8, np.ones(8), n)", LONG, 1.5 * 8 * LONG),
], ids=["stft-big-frame", "istft-big-frame", "istft-long-output"])
def test_working_memory_stays_near_the_data(name, args, n, budget):
    """A 2**21-point frame is 32 MiB: beside it only the result or input spectrum (8 MiB) may
    stay. A long output reached by sparse frames needs little beyond the result itself. So
    sizes near the int limit fit wherever their frame or result fits."""
    code = PEAK_MEMORY.format(n=n, args=args, name=name)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=True)
    assert float(out.stdout) < budget


def test_long_output_of_sparse_frames(rng):
    """Frames 2**20 apart: each sample has one frame, as with frames side by side."""
    Z = (rng.standard_normal((3, 5)) + 1j * rng.standard_normal((3, 5))).astype(np.complex64)
    window = hann(8) + 0.1
    y = native.gabor_istft_rfft(Z, 8, 2**20, 8, window, LONG)
    side_by_side = native.gabor_istft_rfft(Z, 8, 8, 8, window, 24)
    starts = np.arange(3) * 2**20
    covered = (starts[:, None] + np.arange(8)).ravel()
    np.testing.assert_array_equal(y[covered], side_by_side)
    y[covered] = 0.0
    assert not y.any()


# ---- checks: order and messages ----

W8 = np.ones(8)


@pytest.mark.parametrize(("args", "message"), [
    ((np.zeros((4, 2)), 0, 1, 8, W8), "Input series must be a 1D float64 array."),
    ((np.float64(1.0), 8, 1, 8, W8), "Input series must be a 1D float64 array."),
    ((np.zeros(20), 0, 1, 8, W8), STFT_MSG),
    ((np.zeros(20), -1, 1, 8, W8), STFT_MSG),
    ((np.zeros(20), 8, 0, 8, W8), STFT_MSG),
    ((np.zeros(20), 8, 1, 7, W8), STFT_MSG),
    ((np.zeros(20), 8, 0, 8, np.ones((8, 1))), STFT_MSG),
    ((np.zeros(20), 8, 1, 8, np.ones((8, 1))), "Gabor window must be 1D."),
    ((np.zeros(20), 8, 1, 8, 1.0), "Gabor window must be 1D."),
    ((np.zeros(20), 8, 1, 8, np.ones(7)), "Gabor window length must match win_len."),
], ids=["x-2d-first", "x-scalar", "win_len-0", "win_len-neg", "hop-0", "n_fft<win_len",
        "scalars-before-window", "window-2d", "window-scalar", "window-length"])
def test_stft_checks(args, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        native.gabor_stft_rfft(*args)


Z5 = np.zeros((3, 5), dtype=np.complex64)


@pytest.mark.parametrize(("args", "message"), [
    ((np.zeros((2, 3, 5), dtype=np.complex64), 0, 0, 8, np.ones((1, 1)), -1), "Gabor ISTFT spectrum must be 2D."),
    ((np.zeros(5, dtype=np.complex64), 8, 4, 8, W8, 10), "Gabor ISTFT spectrum must be 2D."),
    ((Z5, 0, 4, 8, W8, 10), ISTFT_MSG),
    ((Z5, 8, 0, 8, W8, 10), ISTFT_MSG),
    ((Z5, 8, 4, 7, W8, 10), ISTFT_MSG),
    ((Z5, 8, 4, 8, W8, -1), ISTFT_MSG),
    ((np.zeros((3, 9), dtype=np.complex64), 8, 4, 8, np.ones(2), -1), ISTFT_MSG),
    ((Z5, 8, 4, 8, np.ones((8, 1)), 10), "Gabor window must be 1D."),
    ((np.zeros((3, 9), dtype=np.complex64), 8, 4, 8, np.ones(7), 10), "Gabor window length must match win_len."),
    ((np.zeros((3, 6), dtype=np.complex64), 8, 4, 8, W8, 10), "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."),
    ((np.zeros((3, 4), dtype=np.complex64), 8, 4, 8, W8, 10), "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."),
    ((np.zeros((3, 4), dtype=np.complex64), 8, 4, 9, W8, 10), "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1."),
], ids=["3d-before-all", "1d", "win_len-0", "hop-0", "n_fft<win_len", "length-neg",
        "scalars-before-window", "window-2d", "window-before-bins", "bins+1", "bins-1", "odd-bins"])
def test_istft_checks(args, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        native.gabor_istft_rfft(*args)


def test_float_integers_are_refused_by_the_binding():
    with pytest.raises(TypeError):
        native.gabor_stft_rfft(np.zeros(10), 4.0, 2, 4, np.ones(4))
