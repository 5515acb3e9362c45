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

// The three parts of a decomposition, N samples each.
struct ClusterParts {
    std::span<double> trend;
    std::span<double> season;
    std::span<double> residual;  // series - (sum of the components)
};

// Where the results go: storage that the decomposition then fills.
class ClusterSink {
public:
    virtual ~ClusterSink() = default;
    // The parts, `length` samples each; asked for once, before any component.
    virtual ClusterParts parts(std::size_t length) = 0;
    // The component of cluster k, `length` samples; asked for in increasing
    // cluster order.
    virtual std::span<double> component(std::size_t k, std::size_t length) = 0;
};

// The decomposition of series with window (framing.win_len samples): a
// component for every cluster that is active (max_clusters < 0 keeps every
// cluster, otherwise the max_clusters of highest spectral energy) and holds
// at least one bin. Polls interrupt between frames and blocks of bins.
void cluster_decomposition(const std::vector<double>& series, const ClusterModel& model,
                           const std::vector<double>& window, const StftFraming& framing, bool use_log_amp,
                           int max_clusters, double trend_freq_thr, ClusterSink& sink, Interrupt& interrupt);

}  // namespace movari
