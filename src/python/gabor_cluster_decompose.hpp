// Gabor cluster decomposition: the Gabor spectrum of a series is split into
// time-frequency regions by nearest-centroid labelling of standardised
// (time, frequency, amplitude) features, each region's masked spectrum is
// turned back into a component by the inverse STFT, and components are summed
// into trend or season by the frequency of their centroid. The model
// (centroids, means and scales) is the caller's; it is applied, not fitted.
#pragma once

#include "python/interchange.hpp"

namespace movari {

// x: series of N samples; centroids: (K, 3) in standardised units, columns
// (time, frequency, amplitude); mu, sigma: (3,) feature means and scales;
// win_len, hop, n_fft, window: the STFT framing; max_clusters < 0 keeps every
// cluster, otherwise the max_clusters of highest spectral energy.
// Returns {"trend", "season", "residual", "components", "meta"}, arrays (N,).
py::dict gabor_cluster_decompose(const Float64Array& x, const Float32Array& centroids, const Float32Array& mu,
                                 const Float32Array& sigma, int win_len, int hop, int n_fft,
                                 const Float64Array& window, bool use_log_amp, int max_clusters,
                                 double trend_freq_thr);

}  // namespace movari
