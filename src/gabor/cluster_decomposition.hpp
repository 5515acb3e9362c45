// Gabor cluster decomposition: the Gabor spectrum of a series is split into
// time-frequency regions by nearest-centroid labelling of standardised
// (time, frequency, amplitude) features, each region's masked spectrum is
// turned back into a component by the inverse STFT, and components are summed
// into trend or season by the frequency of their centroid. The model
// (centroids, means and scales) is the caller's; it is applied, not fitted.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"
#include "gabor/cluster_regions.hpp"
#include "gabor/stft_frames.hpp"

namespace movari {

// Where the components go, in increasing cluster order.
class ClusterComponentSink {
public:
    virtual ~ClusterComponentSink() = default;
    // Storage of `length` samples for the component of cluster k, which the
    // decomposition then fills.
    virtual std::span<double> component(std::size_t k, std::size_t length) = 0;
};

struct ClusterParts {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;  // series - (sum of the components)
};

// The decomposition of series with window (framing.win_len samples): a
// component for every cluster that is active (max_clusters < 0 keeps every
// cluster, otherwise the max_clusters of highest spectral energy) and holds
// at least one bin. Polls interrupt between frames and blocks of bins.
ClusterParts cluster_decomposition(const std::vector<double>& series, const ClusterModel& model,
                                   const std::vector<double>& window, const StftFraming& framing, bool use_log_amp,
                                   int max_clusters, double trend_freq_thr, ClusterComponentSink& sink,
                                   Interrupt& interrupt);

}  // namespace movari
