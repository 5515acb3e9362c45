"""Gabor cluster decomposition: labelling, energies, the cap, components and layout."""

import re

import numpy as np
import pytest

import _movari_native as native
from tests.conftest import ATOL_DOUBLE, RTOL_DOUBLE, STFT_MSG
from tests.support.gabor_models import cluster_labels, hann, istft_model

WIN_LEN, HOP, N_FFT = 16, 4, 16
WINDOW = hann(WIN_LEN) + 0.1
MU = np.array([0.5, 0.5, 1.0], dtype=np.float32)
SIGMA = np.array([0.3, 0.3, 2.0], dtype=np.float32)
CENTROIDS = np.array([[0.0, -1.5, 0.0], [0.0, 0.0, 0.0], [0.0, 1.5, 0.0], [0.0, 0.0, 4.0]], dtype=np.float32)


def decompose(x, centroids=CENTROIDS, mu=MU, sigma=SIGMA, use_log_amp=False, **kw):
    return native.gabor_cluster_decompose(x, centroids, mu, sigma, WIN_LEN, HOP, N_FFT, WINDOW, use_log_amp, **kw)


def round_trip(x):
    Z = native.gabor_stft_rfft(x, WIN_LEN, HOP, N_FFT, WINDOW)
    return native.gabor_istft_rfft(Z, WIN_LEN, HOP, N_FFT, WINDOW, len(x))


@pytest.fixture
def series(rng):
    t = np.arange(240)
    return 0.02 * t + np.sin(2 * np.pi * t / 12) + 0.3 * rng.standard_normal(len(t))


def model(x, centroids, mu, sigma, use_log_amp, max_clusters, thr=0.08, framing=(WIN_LEN, HOP, N_FFT, WINDOW),
          inverse=None):
    """Labels, energies and components in NumPy, single-precision features as specified; inverse
    (Z, length) makes the components, istft_model by default."""
    win_len, hop, n_fft, window = framing
    inverse = inverse or (lambda Z, length: istft_model(Z, win_len, hop, n_fft, window, length))
    Z = native.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    T, F = Z.shape
    f32 = np.float32
    labels, _, a, scale = cluster_labels(Z, centroids, mu, sigma, use_log_amp)
    K = len(centroids)
    energy = np.bincount(labels, weights=a.reshape(-1).astype(np.float64) ** 2, minlength=K)
    if 0 <= max_clusters < K:
        active = set(np.argsort(-energy, kind="stable")[:max_clusters].tolist())
    else:
        active = set(range(K))
    comps, trend, season = {}, np.zeros(len(x)), np.zeros(len(x))
    for k in range(K):
        if k in active and np.any(labels == k):
            masked = np.where((labels == k).reshape(T, F), Z, 0)
            comps[k] = inverse(masked, len(x))
            cf = float(f32(scale[1] * centroids[k, 1]) + mu[1])
            if thr >= cf:
                trend += comps[k]
            else:
                season += comps[k]
    return comps, trend, season, energy


def test_result_layout(series):
    r = decompose(series)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert list(r["meta"]) == ["method", "n_clusters", "used_clusters", "max_clusters"]
    assert r["meta"]["method"] == "GABOR_CLUSTER_NATIVE"
    assert type(r["meta"]["n_clusters"]) is int and r["meta"]["n_clusters"] == 4
    used = r["meta"]["used_clusters"]
    assert type(used) is list and all(type(k) is int for k in used)
    assert list(r["components"]) == [f"Cluster_{k}" for k in used]
    assert r["meta"]["max_clusters"] is None
    for key in ("trend", "season", "residual", *r["components"]):
        arr = r[key] if key in r else r["components"][key]
        assert arr.dtype == np.float64 and arr.shape == series.shape and arr.flags.owndata


@pytest.mark.parametrize(("use_log_amp", "max_clusters"), [
    (False, -1), (True, -1), (False, 2), (True, 1), (False, 4),
], ids=["raw", "log", "cap-2", "log-cap-1", "cap=K"])
def test_against_numpy_model(series, use_log_amp, max_clusters):
    r = decompose(series, use_log_amp=use_log_amp, max_clusters=max_clusters)
    comps, trend, season, _ = model(series, CENTROIDS, MU, SIGMA, use_log_amp, max_clusters)
    assert r["meta"]["used_clusters"] == sorted(comps)
    for k, comp in comps.items():
        np.testing.assert_allclose(r["components"][f"Cluster_{k}"], comp, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(r["trend"], trend, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(r["season"], season, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], series,
                               rtol=RTOL_DOUBLE, atol=ATOL_DOUBLE)


# Each component is the inverse transform of its masked spectrum and the parts are their sums in
# cluster order, bit for bit: against the inverse itself, and for a length that is not a power of
# two against the model of its direct sum. Clusters split by time leave frames without a bin of
# their own, which add nothing.
@pytest.mark.parametrize("centroids", [CENTROIDS, np.array([[-1, 0, 0], [1, 0, 0]], dtype=np.float32)],
                         ids=["by-frequency", "by-time"])
@pytest.mark.parametrize("framing", [(WIN_LEN, HOP, N_FFT, WINDOW), (15, 4, 15, hann(15) + 0.1),
                                     (10, 3, 21, hann(10) + 0.1)], ids=["pow2", "odd", "padded-odd"])
def test_components_bit_for_bit(series, framing, centroids):
    win_len, hop, n_fft, window = framing
    r = native.gabor_cluster_decompose(series, centroids, MU, SIGMA, win_len, hop, n_fft, window, False)

    def native_inverse(Z, length):
        return native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length)

    def exact_inverse(Z, length):
        return istft_model(Z, win_len, hop, n_fft, window, length, exact=True)

    inverses = [native_inverse] + ([exact_inverse] if n_fft & (n_fft - 1) else [])
    for inverse in inverses:
        comps, trend, season, _ = model(series, centroids, MU, SIGMA, False, -1, framing=framing, inverse=inverse)
        assert len(comps) > 1 and r["meta"]["used_clusters"] == sorted(comps)
        for k, comp in comps.items():
            np.testing.assert_array_equal(r["components"][f"Cluster_{k}"].view(np.uint64), comp.view(np.uint64))
        np.testing.assert_array_equal(r["trend"].view(np.uint64), trend.view(np.uint64))
        np.testing.assert_array_equal(r["season"].view(np.uint64), season.view(np.uint64))


def same_bits(a, b):
    """Equal bit for bit, NaNs compared as NaNs: which NaN an operation on two returns follows the
    operand order the compiler chose."""
    nan = np.isnan(a)
    return np.array_equal(nan, np.isnan(b)) and np.array_equal(a[~nan].view(np.uint64), b[~nan].view(np.uint64))


def centroid_set(rng, kind, K):
    """K centroids spread over the standardised features, in one of several arrangements."""
    if kind == "spread":
        return rng.uniform(-1.8, 1.8, (K, 3)).astype(np.float32)
    if kind == "by-time":  # every cluster owns a stretch of frames: the others are skipped
        return np.column_stack([np.linspace(-1.7, 1.7, K), np.zeros(K), np.zeros(K)]).astype(np.float32)
    c = (rng.integers(-3, 4, (K, 3)) * 0.5).astype(np.float32)  # a grid, with exact twins
    c[K // 2] = c[0]
    c[-1] = c[1]
    if kind == "nan":
        c[K // 3, 2] = np.nan  # a centroid no bin can be nearest to
    return c


# The labels in lanes of bins and the masked inverse in blocks of frames, against the NumPy labels and
# the plain inverse of each masked spectrum: cluster counts on both sides of the lane widths, exact
# ties, NaN features (a NaN sample makes every bin of its frames NaN), both amplitude features, the
# cap. 57 frames end in a part-filled block; n_fft = 17 takes the direct transform in pairs and has a
# bin past the last whole vector of bins.
@pytest.mark.parametrize(("K", "kind", "use_log_amp", "max_clusters"), [
    (7, "spread", True, -1), (8, "by-time", False, -1), (9, "ties", False, 3), (17, "nan", True, -1),
    (17, "spread", False, 5), (33, "ties", True, -1),
], ids=["7-log", "8-by-time", "9-ties-cap", "17-nan-log", "17-cap", "33-ties-log"])
@pytest.mark.parametrize("framing", [(WIN_LEN, HOP, N_FFT, WINDOW), (13, 3, 17, hann(13) + 0.1)], ids=["pow2", "odd"])
def test_lanes_against_numpy_labels_and_plain_inverse(rng, K, kind, use_log_amp, max_clusters, framing):
    win_len, hop, n_fft, window = framing
    x = np.round(np.sin(np.arange(240) / 3.0) * 4) / 4 + 0.02 * np.arange(240)  # repeated values: tied features
    if kind == "nan":
        x[100], x[170] = np.nan, np.inf
    centroids = centroid_set(rng, kind, K)
    r = native.gabor_cluster_decompose(x, centroids, MU, SIGMA, win_len, hop, n_fft, window, use_log_amp,
                                       max_clusters)

    def native_inverse(Z, length):
        return native.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length)

    comps, trend, season, _ = model(x, centroids, MU, SIGMA, use_log_amp, max_clusters, framing=framing,
                                    inverse=native_inverse)
    assert len(comps) > 2 and r["meta"]["used_clusters"] == sorted(comps)
    for k, comp in comps.items():
        assert same_bits(r["components"][f"Cluster_{k}"], comp), k
    assert same_bits(r["trend"], trend) and same_bits(r["season"], season)
    total = np.zeros(len(x))
    for k in sorted(comps):
        total += comps[k]
    with np.errstate(invalid="ignore"):  # inf - inf where a sample is infinite
        assert same_bits(r["residual"], x - total)


def test_log_amplitude_changes_labels_not_energies(rng):
    """A loud spike against many quiet bins. Ranked by raw energy the loud cluster wins a cap
    of 1 in both modes; ranked by the log amplitude the quiet one would."""
    x = rng.standard_normal(400)
    x[200] = 200.0
    mu = np.zeros(3, dtype=np.float32)
    sigma = np.array([1e6, 1e6, 1.0], dtype=np.float32)  # labels depend on the amplitude only
    centroids = np.array([[0, 0, 1.0], [0, 0, 3.0]], dtype=np.float32)
    raw_comps, _, _, raw_energy = model(x, centroids, mu, sigma, False, -1)
    log_comps, _, _, log_energy = model(x, centroids, mu, sigma, True, -1)
    assert not np.allclose(raw_comps[0], log_comps[0])  # the labels differ between the modes
    assert raw_energy[1] > raw_energy[0] and log_energy[1] > log_energy[0]
    a = np.abs(native.gabor_stft_rfft(x, WIN_LEN, HOP, N_FFT, WINDOW)).reshape(-1)
    loud = np.log1p(a) > 2.0  # the log-mode labels of cluster 1
    assert np.sum(np.log1p(a[~loud]) ** 2) > np.sum(np.log1p(a[loud]) ** 2)
    for use_log_amp in (False, True):
        r = decompose(x, centroids, mu, sigma, use_log_amp, max_clusters=1)
        assert r["meta"]["used_clusters"] == [1]
    r = decompose(x, centroids, mu, sigma, True)
    np.testing.assert_allclose(r["components"]["Cluster_0"], log_comps[0], rtol=1e-9, atol=1e-9)


def test_one_centroid_is_the_round_trip(series):
    for freq, part in ((-2.0, "trend"), (1.0, "season")):  # cf = 0.3 * freq + 0.5
        r = decompose(series, centroids=np.array([[0, freq, 0]], dtype=np.float32))
        assert r["meta"]["used_clusters"] == [0]
        np.testing.assert_array_equal(r["components"]["Cluster_0"], round_trip(series))
        np.testing.assert_array_equal(r[part], r["components"]["Cluster_0"])
        np.testing.assert_array_equal(r["season" if part == "trend" else "trend"], 0.0)
        np.testing.assert_allclose(r["residual"], series - round_trip(series), rtol=0, atol=1e-12)


def test_max_clusters_zero_keeps_nothing(series):
    r = decompose(series, max_clusters=0)
    assert r["components"] == {} and r["meta"]["used_clusters"] == [] and r["meta"]["max_clusters"] == 0
    np.testing.assert_array_equal(r["trend"], 0.0)
    np.testing.assert_array_equal(r["season"], 0.0)
    np.testing.assert_array_equal(r["residual"], series)


@pytest.mark.parametrize("max_clusters", [4, 5, 2**31 - 1])
def test_max_clusters_at_least_k_is_all(series, max_clusters):
    r = decompose(series, max_clusters=max_clusters)
    every = decompose(series, max_clusters=-7)
    assert r["meta"]["max_clusters"] == max_clusters and every["meta"]["max_clusters"] is None
    assert r["meta"]["used_clusters"] == every["meta"]["used_clusters"]
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], every[key])


def test_energy_ties_under_the_cap_go_to_the_lower_index():
    """Two zero-energy clusters (a zero series) with a cap of 1: cluster 0 is kept."""
    centroids = np.array([[0, -1, 0], [0, 1, 0]], dtype=np.float32)
    r = decompose(np.zeros(64), centroids=centroids, max_clusters=1)
    assert r["meta"]["used_clusters"] == [0]


def test_centroid_nearest_to_no_bin_is_skipped(series):
    far = np.vstack([CENTROIDS[:2], [[0, 0, 1e6]]]).astype(np.float32)
    r = decompose(series, centroids=far, max_clusters=3)
    assert 2 not in r["meta"]["used_clusters"] and "Cluster_2" not in r["components"]


def test_identical_centroids_lower_index_takes_all(series):
    twins = np.array([[0, 0, 0], [0, 0, 0], [0, 5, 0]], dtype=np.float32)
    r = decompose(series, centroids=twins)
    assert 1 not in r["meta"]["used_clusters"] and 0 in r["meta"]["used_clusters"]


def test_nan_distance_never_wins(series):
    centroids = np.array([[0, 0, 0], [np.nan, 0, 0], [0, 0, 0]], dtype=np.float32)
    r = decompose(series, centroids=centroids)
    assert r["meta"]["used_clusters"] == [0]
    all_nan = decompose(series, centroids=np.full((3, 3), np.nan, dtype=np.float32))
    assert all_nan["meta"]["used_clusters"] == [0]


@pytest.mark.parametrize("tiny", [0.0, 1e-13, -1e-12, np.nan], ids=["zero", "below", "at-neg", "nan"])
def test_tiny_sigma_only_shifts(series, tiny):
    sigma = SIGMA.copy()
    sigma[2] = tiny
    unit = SIGMA.copy()
    unit[2] = 1.0
    a, b = decompose(series, sigma=sigma), decompose(series, sigma=unit)
    assert a["meta"]["used_clusters"] == b["meta"]["used_clusters"]
    np.testing.assert_array_equal(a["season"], b["season"])


def test_centroid_frequency_at_the_threshold_is_trend(series):
    """cf = 0.5 * 0.5 + 0.0 = 0.25 exactly in single precision."""
    mu = np.array([0.5, 0.0, 1.0], dtype=np.float32)
    sigma = np.array([0.3, 0.5, 2.0], dtype=np.float32)
    one = np.array([[0, 0.5, 0]], dtype=np.float32)
    at = decompose(series, one, mu, sigma, trend_freq_thr=0.25)
    below = decompose(series, one, mu, sigma, trend_freq_thr=np.nextafter(0.25, 0))
    nan = decompose(series, one, mu, sigma, trend_freq_thr=np.nan)
    np.testing.assert_array_equal(at["trend"], at["components"]["Cluster_0"])
    np.testing.assert_array_equal(below["season"], below["components"]["Cluster_0"])
    np.testing.assert_array_equal(nan["season"], nan["components"]["Cluster_0"])


def test_empty_series():
    """One all-zero frame: its bins still differ in frequency, so several clusters get one."""
    r = decompose(np.array([]))
    comps, _, _, _ = model(np.array([]), CENTROIDS, MU, SIGMA, False, -1)
    assert r["meta"]["used_clusters"] == sorted(comps) and len(comps) >= 2
    for key in ("trend", "season", "residual"):
        assert r[key].dtype == np.float64 and r[key].shape == (0,)
    assert all(c.shape == (0,) for c in r["components"].values())


def test_co2_series_splits_into_trend_and_season(co2):
    """The yearly line (bin 16 / 12 of 33) goes to the season; the low bins to the trend."""
    win = np.exp(-0.5 * ((np.arange(64) - 31.5) / 10.0) ** 2)
    centroids = np.array([[0, -1.2, 0], [0, 0.0, 0], [0, 2.0, 0]], dtype=np.float32)
    mu = np.array([0.5, 0.2, 0.0], dtype=np.float32)
    sigma = np.array([1e6, 0.1, 1e6], dtype=np.float32)
    r = native.gabor_cluster_decompose(co2, centroids, mu, sigma, 64, 8, 64, win, False, trend_freq_thr=0.08)
    covered = slice(0, (len(co2) - 64) // 8 * 8 + 64)
    np.testing.assert_allclose((r["trend"] + r["season"])[covered], co2[covered], rtol=1e-5)
    assert np.ptp(r["trend"]) > 40 and 3 < np.ptp(r["season"][100:300]) < 10


def test_inputs_are_not_modified(series):
    args = [series, CENTROIDS, MU, SIGMA, WINDOW]
    copies = [a.copy() for a in args]
    decompose(series)
    for a, c in zip(args, copies):
        np.testing.assert_array_equal(a, c)


def test_binding_defaults_and_bool_conversion(series):
    base = decompose(series)
    none_flag = native.gabor_cluster_decompose(series, CENTROIDS, MU, SIGMA, WIN_LEN, HOP, N_FFT, WINDOW, None)
    np.testing.assert_array_equal(none_flag["season"], base["season"])
    two = native.gabor_cluster_decompose(series, CENTROIDS, MU, SIGMA, WIN_LEN, HOP, N_FFT, WINDOW, 2)
    np.testing.assert_array_equal(two["season"], decompose(series, use_log_amp=True)["season"])
    with pytest.raises(TypeError):
        native.gabor_cluster_decompose(series, CENTROIDS, MU, SIGMA, WIN_LEN, HOP, N_FFT, WINDOW, [1])


C3 = CENTROIDS


@pytest.mark.parametrize(("args", "message"), [
    ((np.zeros((5, 2)), np.zeros((2, 4)), MU, SIGMA, 0, 4, 16, np.ones(3)),
     "Input series must be a 1D float64 array."),
    ((np.zeros(40), np.zeros((2, 4)), np.zeros(2), SIGMA, 0, 4, 16, WINDOW),
     "Gabor centroids must have shape (n_clusters, 3)."),
    ((np.zeros(40), np.zeros(3), MU, SIGMA, 16, 4, 16, WINDOW), "Gabor centroids must have shape (n_clusters, 3)."),
    ((np.zeros(40), np.zeros((2, 3, 1)), MU, SIGMA, 16, 4, 16, WINDOW),
     "Gabor centroids must have shape (n_clusters, 3)."),
    ((np.zeros(40), np.zeros((0, 3)), np.zeros((3, 1)), SIGMA, 16, 4, 16, WINDOW),
     "Gabor mu and sigma must have shape (3,)."),
    ((np.zeros(40), C3, MU, np.zeros(4), 16, 4, 16, WINDOW), "Gabor mu and sigma must have shape (3,)."),
    ((np.zeros(40), np.zeros((0, 3)), MU, SIGMA, 0, 4, 16, WINDOW), "Gabor model must contain at least one centroid."),
    ((np.zeros(40), C3, MU, SIGMA, 0, 4, 16, np.ones(3)), STFT_MSG),
    ((np.zeros(40), C3, MU, SIGMA, 16, 0, 16, WINDOW), STFT_MSG),
    ((np.zeros(40), C3, MU, SIGMA, 16, 4, 15, WINDOW), STFT_MSG),
    ((np.zeros(40), C3, MU, SIGMA, 16, 4, 16, np.ones((16, 1))), "Gabor window must be 1D."),
    ((np.zeros(40), C3, MU, SIGMA, 16, 4, 16, np.ones(15)), "Gabor window length must match win_len."),
], ids=["x-first", "centroid-cols-before-mu", "centroids-1d", "centroids-3d", "mu-2d-before-k",
        "sigma-length", "no-centroid-before-stft", "stft-scalars-before-window", "hop", "n_fft", "window-2d",
        "window-length"])
def test_checks_in_order(args, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        native.gabor_cluster_decompose(*args, False)
