// gabor_cluster_decompose: the Gabor cluster decomposition of a series with
// the caller's model (the method is described in
// gabor/cluster_decomposition.hpp, which computes it).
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
