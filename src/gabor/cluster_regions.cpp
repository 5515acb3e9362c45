#include "gabor/cluster_regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lane_tables.hpp"
#include "core/lanes.hpp"
#include "gabor/nearest_centroid_lanes.hpp"

namespace movari {

template <>
const NearestCentroidKernels LaneTable<NearestCentroidKernels, 2>::table = nearest_centroid_kernels<Float4>;

namespace {

// The widest float lanes, which the frame arrays are padded for.
constexpr std::size_t kWidestFloatLanes = 8;

}  // namespace

float feature_scale(float sigma) { return std::fabs(sigma) > kFeatureScaleFloor ? sigma : 1.0f; }

// The search of each frame runs a vector of bins at a time, one bin a lane,
// centroid by centroid (gabor/nearest_centroid_lanes.hpp): eight lanes where
// the processor has AVX2, four otherwise, each bin meeting the centroids in
// ascending order with the scalar arithmetic. Frame arrays have a whole
// number of eight-bin vectors; spare last lanes compute bins that are not
// stored. A run of the search covers as many bins as take about kPollWork
// distances, so that a large model still polls between runs.
BinLabels label_bins(std::span<const std::complex<float>> spectrum, std::size_t n_frames, std::size_t n_bins,
                     const ClusterModel& m, bool use_log_amp, Interrupt& interrupt) {
    constexpr std::size_t W = kWidestFloatLanes;
    const std::size_t lanes = (n_bins + W - 1) / W * W;
    const std::size_t K = m.n_clusters;
    const std::size_t run = std::min(lanes, std::max(W, kPollWork / std::max<std::size_t>(K, 1) / W * W));
    BinLabels out;
    out.label = block_vector<double>("the bin labels", {n_frames, n_bins});
    out.energy.assign(K, 0.0);
    out.bins.assign(K, 0);

    const float time_span = n_frames > 1 ? static_cast<float>(n_frames - 1) : 0.0f;
    const float freq_span = n_bins > 1 ? static_cast<float>(n_bins - 1) : 0.0f;
    std::vector<float> z1(lanes, 0.0f);
    for (std::size_t f = 0; f < n_bins; ++f) {
        const float freq = n_bins > 1 ? static_cast<float>(f) / freq_span : 0.0f;
        z1[f] = (freq - m.mu[1]) / m.scale[1];
    }
    std::vector<float> magnitude(n_bins);
    std::vector<float> z2(lanes, 0.0f);
    std::vector<double> d0_sq(K);
    std::vector<double> nearest(lanes);
    const NearestCentroidKernels& search = widest_lane_kernels<NearestCentroidKernels>();
    WorkMeter meter(interrupt);
    for (std::size_t t = 0; t < n_frames; ++t) {
        const float time = n_frames > 1 ? static_cast<float>(t) / time_span : 0.0f;
        const float z0 = (time - m.mu[0]) / m.scale[0];
        for (std::size_t k = 0; k < K; ++k) {
            const double d0 = z0 - m.centroids[k * kClusterFeatures];
            d0_sq[k] = 0.0 + d0 * d0;
        }
        const std::complex<float>* row = spectrum.data() + t * n_bins;
        for (std::size_t f = 0; f < n_bins; ++f) {
            const float a = std::abs(row[f]);
            magnitude[f] = a;
            z2[f] = ((use_log_amp ? std::log1p(a) : a) - m.mu[2]) / m.scale[2];
        }
        for (std::size_t b0 = 0; b0 < lanes; b0 += run) {
            const std::size_t count = std::min(run, lanes - b0);
            search.nearest_centroids(z1.data() + b0, z2.data() + b0, count, m.centroids.data(), d0_sq.data(), K,
                                     nearest.data() + b0);
            meter.add(count * K);
        }
        for (std::size_t f = 0; f < n_bins; ++f) {
            const double label = nearest[f];
            const auto k = static_cast<std::size_t>(label);
            const double a = magnitude[f];
            out.label[t * n_bins + f] = label;
            out.energy[k] += a * a;
            out.bins[k] += 1;
        }
    }
    return out;
}

// Equal energies are taken in ascending index (a stable ranking; a NaN
// energy ranks with +infinity, so the ranking is a strict weak order).
std::vector<bool> active_clusters(const std::vector<double>& energy, int max_clusters) {
    const std::size_t K = energy.size();
    if (max_clusters < 0 || static_cast<std::size_t>(max_clusters) >= K) {
        return std::vector<bool>(K, true);
    }
    const auto rank_key = [&](std::size_t k) {
        return std::isnan(energy[k]) ? std::numeric_limits<double>::infinity() : energy[k];
    };
    std::vector<std::size_t> order(K);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank_key(a) > rank_key(b); });
    std::vector<bool> active(K, false);
    for (std::size_t i = 0; i < static_cast<std::size_t>(max_clusters); ++i) {
        active[order[i]] = true;
    }
    return active;
}

bool is_trend_cluster(const ClusterModel& m, std::size_t k, double trend_freq_thr) {
    const float centre = m.scale[1] * m.centroids[k * kClusterFeatures + 1] + m.mu[1];
    return trend_freq_thr >= static_cast<double>(centre);
}

void clear_sums(const ComponentSums& sums) {
    for (const std::span<double> sum : {sums.trend, sums.season, sums.total}) {
        std::fill(sum.begin(), sum.end(), 0.0);
    }
}

void residual_in_place(const std::vector<double>& series, std::span<double> total) {
    for (std::size_t i = 0; i < series.size(); ++i) {
        total[i] = series[i] - total[i];
    }
}

}  // namespace movari
