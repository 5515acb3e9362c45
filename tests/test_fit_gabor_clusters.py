"""fit_gabor_clusters: a seeded k-means model in the feature space of gabor_cluster_decompose."""

import numpy as np
import pytest

import _movari_native as native
from tests.support.gabor_models import cluster_labels
from movari_native import fit_gabor_clusters

WIN_LEN, HOP, N_FFT = 48, 6, 64
WINDOW = np.hanning(WIN_LEN + 2)[1:-1]
T = np.arange(480.0)
TREND, SEASON = 0.05 * T, 2.0 * np.sin(2 * np.pi * T / 12)
INNER = slice(WIN_LEN, -WIN_LEN)  # away from the ends, where few frames cover a sample


@pytest.fixture(scope="module")
def series():
    return TREND + SEASON + 0.2 * np.random.default_rng(7).standard_normal(T.size)


def fit(x, k, **kwargs):
    return fit_gabor_clusters(x, k, WIN_LEN, HOP, N_FFT, WINDOW, **kwargs)


def decompose(x, model, use_log_amp=True):
    return native.gabor_cluster_decompose(x, *model, WIN_LEN, HOP, N_FFT, WINDOW, use_log_amp)


def test_the_same_seed_gives_the_same_model(series):
    first, again = fit(series, 4, seed=3), fit(series, 4, seed=3)
    assert [a.tobytes() for a in first] == [a.tobytes() for a in again]
    centroids, mu, sigma = first
    assert (centroids.dtype, centroids.shape, mu.dtype, mu.shape, sigma.dtype, sigma.shape) == (
        np.float32, (4, 3), np.float32, (3,), np.float32, (3,))
    assert np.all(np.diff(centroids[:, 1]) >= 0)  # in order of frequency


@pytest.mark.parametrize("use_log_amp, scale", [(True, (1.0, 1.0, 1.0)), (False, (1.0, 1.0, 1.0)),
                                                 (True, (10.0, 1.0, 2.0))], ids=["log", "raw", "scaled"])
def test_the_model_lives_in_the_decompositions_feature_space(series, use_log_amp, scale):
    model = fit(series, 3, use_log_amp=use_log_amp, scale=scale)
    centroids, mu, sigma = model
    Z = native.gabor_stft_rfft(series, WIN_LEN, HOP, N_FFT, WINDOW)
    labels, z, _, _ = cluster_labels(Z, centroids, mu, sigma, use_log_amp)
    # mu and sigma standardise the decomposition's features to mean 0 and
    # standard deviation 1 / scale ...
    np.testing.assert_allclose(z.mean(axis=0, dtype=np.float64), 0.0, atol=1e-5)
    np.testing.assert_allclose(z.std(axis=0, dtype=np.float64), 1 / np.array(scale), rtol=1e-5)
    # ... and the fit has converged there: each centroid is the mean of the
    # bins the decomposition's own nearest-centroid rule gives it.
    for k, centroid in enumerate(centroids):
        np.testing.assert_allclose(z[labels == k].mean(axis=0, dtype=np.float64), centroid, atol=1e-5)
    assert decompose(series, model, use_log_amp)["meta"]["used_clusters"] == sorted(set(labels.tolist()))


def test_a_series_with_a_trend_and_a_season_uses_several_clusters(series):
    assert len(decompose(series, fit(series, 3))["meta"]["used_clusters"]) >= 2
    # With time counting less than frequency and strength, the clusters are
    # bands: the slowest holds the trend, the next the season.
    r = decompose(series, fit(series, 4, scale=(10.0, 1.0, 1.0)))
    assert r["meta"]["used_clusters"] == [0, 1, 2, 3]
    slow, yearly = r["components"]["Cluster_0"][INNER], r["components"]["Cluster_1"][INNER]
    assert np.corrcoef(slow, TREND[INNER])[0, 1] > 0.99 and np.corrcoef(yearly, SEASON[INNER])[0, 1] > 0.98
    np.testing.assert_array_equal(r["trend"], r["components"]["Cluster_0"])  # the others lie above 0.08


def test_a_constant_feature_gets_the_scale_the_decomposition_uses(series):
    # One frame: time is 0 everywhere, its scale 1 whatever the factor.
    centroids, mu, sigma = fit(series[:WIN_LEN], 2, scale=(5.0, 1.0, 1.0))
    assert mu[0] == 0.0 and sigma[0] == 1.0 and np.all(centroids[:, 0] == 0.0)


@pytest.mark.parametrize("x, k, kwargs, message", [
    (np.ones(100), 0, {}, r"1 <= n_clusters <= 297 \(the bins of the spectrum\), got 0"),
    (np.ones(100), 298, {}, r"1 <= n_clusters <= 297"),
    (np.r_[np.ones(50), np.nan, np.ones(49)], 2, {}, "finite spectrum: the series holds NaN or infinite values"),
    (np.ones(100), 2, {"max_iter": -1}, "max_iter >= 0, got -1"),
    (np.ones(100), 2, {"scale": (1.0, 0.0, 1.0)}, r"three finite, positive scale factors, got \(1.0, 0.0, 1.0\)"),
    (np.ones(100), 2, {"scale": (1.0, 1.0)}, "three finite, positive scale factors"),
], ids=["no-cluster", "more-clusters-than-bins", "nan", "max-iter", "zero-scale", "two-scales"])
def test_refusals(x, k, kwargs, message):
    with pytest.raises(ValueError, match=message):
        fit(x, k, **kwargs)
