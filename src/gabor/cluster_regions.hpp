// The time-frequency regions of the Gabor cluster decomposition: every bin
// of a spectrum is described by standardised (time, frequency, amplitude)
// features and given to its nearest centroid; the bins of a cluster form the
// mask of its component, and components are summed into trend or season by
// the frequency of their centroid.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

constexpr std::size_t kClusterFeatures = 3;  // time, frequency, amplitude

// Centroids and the standardisation, in single precision. scale[j] is
// sigma[j], or 1 where |sigma[j]| is not above 1e-12 (NaN included).
struct ClusterModel {
    std::size_t n_clusters = 0;
    std::vector<float> centroids;  // n_clusters x 3, row-major
    float mu[kClusterFeatures] = {};
    float scale[kClusterFeatures] = {};
};

// The scale a feature is divided by, for a given sigma.
float feature_scale(float sigma);

// The labels are doubles, exact for any cluster count, so that the masked
// inverse compares them in the lanes of the frames' values.
struct BinLabels {
    std::vector<double> label;       // frame-major, one per bin
    std::vector<double> energy;      // per cluster: sum of the raw squared magnitudes of its bins
    std::vector<std::size_t> bins;   // per cluster: how many bins it holds
};

// Nearest centroid of every bin of the spectrum (n_frames rows of n_bins,
// row-major); use_log_amp takes log(1 + magnitude) as the amplitude feature.
// Polls interrupt once per kPollWork distances.
BinLabels label_bins(std::span<const std::complex<float>> spectrum, std::size_t n_frames, std::size_t n_bins,
                     const ClusterModel& m, bool use_log_amp, Interrupt& interrupt);

// Which clusters may yield a component: all when max_clusters < 0, otherwise
// the max_clusters of highest energy.
std::vector<bool> active_clusters(const std::vector<double>& energy, int max_clusters);

// Whether cluster k's component belongs to the trend: its centroid's
// frequency, on the unstandardised scale, is at or below the threshold.
bool is_trend_cluster(const ClusterModel& m, std::size_t k, double trend_freq_thr);

// The running sums of the components, N samples each, in the caller's
// storage: the trend part, the season part and the total of all components.
struct ComponentSums {
    std::span<double> trend;
    std::span<double> season;
    std::span<double> total;
};

// Every sum at 0.0.
void clear_sums(const ComponentSums& sums);

// total[i] = series[i] - total[i]: the residual in the total's place.
void residual_in_place(const std::vector<double>& series, std::span<double> total);

}  // namespace movari
