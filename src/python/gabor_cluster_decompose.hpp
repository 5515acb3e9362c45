// gabor_cluster_decompose: the Gabor cluster decomposition of a series with
// the caller's model (the method is described in
// gabor/cluster_decomposition.hpp, which computes it).
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers gabor_cluster_decompose. x: series of N samples; centroids: (K, 3) in standardised units, columns
// (time, frequency, amplitude); mu, sigma: (3,) feature means and scales;
// win_len, hop, n_fft, window: the STFT framing; max_clusters < 0 keeps every
// cluster, otherwise the max_clusters of highest spectral energy.
// Returns {"trend", "season", "residual", "components", "meta"}, arrays (N,).
void register_gabor_cluster_decompose(pybind11::module_& m);

}  // namespace movari
