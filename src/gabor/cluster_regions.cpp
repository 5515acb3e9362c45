#include "gabor/cluster_regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lanes.hpp"

namespace movari {

float feature_scale(float sigma) { return std::fabs(sigma) > kFeatureScaleFloor ? sigma : 1.0f; }

// A centroid takes the bin only when strictly nearer than all before it, so
// exact ties go to the lower index and a NaN distance never wins; a bin with
// no finite distance stays in cluster 0. The bins of a frame are labelled a
// block at a time, a lane each, centroid by centroid: each bin still meets the
// centroids in ascending order with the same arithmetic, the loop is free of
// branches, and a block's distances and labels stay in the first-level cache.
// Labels are held as doubles, exact for any cluster count. Frame arrays have a
// whole number of lane vectors; a spare last lane computes a bin that is not
// stored.
BinLabels label_bins(std::span<const std::complex<float>> spectrum, std::size_t n_frames, std::size_t n_bins,
                     const ClusterModel& m, bool use_log_amp, Interrupt& interrupt) {
    constexpr std::size_t W = Double2::width;
    constexpr std::size_t kBlockBins = 512;
    const std::size_t lanes = (n_bins + W - 1) / W * W;
    const std::size_t K = m.n_clusters;
    BinLabels out;
    out.label = block_vector<std::size_t>("the bin labels", {n_frames, n_bins});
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
    std::vector<Double2> best(std::min(lanes, kBlockBins) / W);
    std::vector<Double2> label(best.size());
    const auto widened = [](const float* v) { return Double2::of(v[0], v[1]); };
    WorkMeter meter(interrupt);
    for (std::size_t t = 0; t < n_frames; ++t) {
        const float time = n_frames > 1 ? static_cast<float>(t) / time_span : 0.0f;
        const float z0 = (time - m.mu[0]) / m.scale[0];
        const std::complex<float>* row = spectrum.data() + t * n_bins;
        for (std::size_t f = 0; f < n_bins; ++f) {
            const float a = std::abs(row[f]);
            magnitude[f] = a;
            z2[f] = ((use_log_amp ? std::log1p(a) : a) - m.mu[2]) / m.scale[2];
        }
        for (std::size_t b0 = 0; b0 < lanes; b0 += kBlockBins) {
            const std::size_t vectors = (std::min(lanes, b0 + kBlockBins) - b0) / W;
            std::fill_n(best.begin(), vectors, Double2::broadcast(std::numeric_limits<double>::infinity()));
            std::fill_n(label.begin(), vectors, Double2::broadcast(0.0));
            for (std::size_t k = 0; k < K; ++k) {
                const float* ck = m.centroids.data() + k * kClusterFeatures;
                const double d0 = z0 - ck[0];
                const Double2 d0_sq = Double2::broadcast(0.0 + d0 * d0);
                const Double2 kk = Double2::broadcast(static_cast<double>(k));
                for (std::size_t p = 0; p < vectors; ++p) {
                    const std::size_t f = b0 + W * p;
                    const float d1f[W] = {z1[f] - ck[1], z1[f + 1] - ck[1]};
                    const float d2f[W] = {z2[f] - ck[2], z2[f + 1] - ck[2]};
                    const Double2 d1 = widened(d1f);
                    const Double2 d2 = widened(d2f);
                    const Double2 dist = (d0_sq + d1 * d1) + d2 * d2;
                    const Mask2 nearer = best[p] > dist;
                    label[p] = select(nearer, kk, label[p]);
                    best[p] = select(nearer, dist, best[p]);
                }
                meter.add(vectors * W);
            }
            for (std::size_t f = b0; f < std::min(n_bins, b0 + kBlockBins); ++f) {
                const auto k = static_cast<std::size_t>(label[(f - b0) / W].lane(f % W));
                const double a = magnitude[f];
                out.label[t * n_bins + f] = k;
                out.energy[k] += a * a;
                out.bins[k] += 1;
            }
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

void add_component(std::span<const double> component, bool trend, ComponentSums& sums) {
    std::vector<double>& part = trend ? sums.trend : sums.season;
    for (std::size_t i = 0; i < component.size(); ++i) {
        sums.total[i] += component[i];
    }
    for (std::size_t i = 0; i < component.size(); ++i) {
        part[i] += component[i];
    }
}

std::vector<double> residual_of(const std::vector<double>& series, const std::vector<double>& total) {
    std::vector<double> residual(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        residual[i] = series[i] - total[i];
    }
    return residual;
}

}  // namespace movari
