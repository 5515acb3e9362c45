// The nearest-centroid search of label_bins (cluster_regions.cpp), written
// once over a float lane type F whose halves widen to the double lanes
// F::Half: Float4 with Double2 in cluster_regions.cpp, avx2::Float8 with
// avx2::Double4 in nearest_centroid_avx2.cpp (table NearestCentroidKernels,
// at W = 2 and 4 lanes of doubles). Each lane is one bin and gets
// the scalar formula's operations in its order (the differences in single
// precision, widened, squared and summed in double), so the labels do not
// depend on the width.
//
// Only those two units include this header, and all of it is templates over
// F in an unnamed namespace, so each unit's code is its own.
#pragma once

#include <cstddef>
#include <limits>

#include "core/lane_tables.hpp"
#include "core/lanes.hpp"

namespace movari {

// The table of the search below (core/lane_tables.hpp).
struct NearestCentroidKernels {
    void (*nearest_centroids)(const float* z1, const float* z2, std::size_t count, const float* centroids,
                              const double* d0_sq, std::size_t n_clusters, double* label);
};
template <>
const NearestCentroidKernels LaneTable<NearestCentroidKernels, 2>::table;
template <>
const NearestCentroidKernels LaneTable<NearestCentroidKernels, 4>::table;

namespace {

// best and label of each lane take dist = (d0_sq + d1^2) + d2^2 and k where
// best > dist, strictly: a tie keeps the earlier centroid, a NaN distance
// never wins.
template <class D>
inline void take_nearer(D d0_sq, D d1, D d2, D k, D& best, D& label) {
    const D dist = (d0_sq + d1 * d1) + d2 * d2;
    const auto nearer = best > dist;
    label = select(nearer, k, label);
    best = select(nearer, dist, best);
}

// label[f], for f < count (a multiple of F::width), the index of the centroid
// nearest to the bin with standardised frequency z1[f] and amplitude z2[f]
// (0 when no distance is finite), as a double: exact for any cluster count.
// centroids holds n_clusters rows of (time, frequency, amplitude); d0_sq[k]
// is 0.0 + d0 * d0 for the time difference d0 of the frame from centroid k.
// The centroids are the inner loop, so a lane's best distance stays in a
// register; k counts up by adding 1.0, exact below 2^53.
template <class F>
void nearest_centroids_lanes(const float* z1, const float* z2, std::size_t count, const float* centroids,
                            const double* d0_sq, std::size_t n_clusters, double* label) {
    using D = typename F::Half;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const D infinity = D::broadcast(kInfinity);
    const D one = D::broadcast(1.0);
    for (std::size_t f = 0; f < count; f += F::width) {
        const F a1 = F::load(z1 + f);
        const F a2 = F::load(z2 + f);
        D best_low = infinity;
        D best_high = infinity;
        D label_low = D::broadcast(0.0);
        D label_high = label_low;
        D k_lanes = label_low;
        for (std::size_t k = 0; k < n_clusters; ++k) {
            const float* ck = centroids + 3 * k;
            const F d1 = a1 - F::broadcast(ck[1]);
            const F d2 = a2 - F::broadcast(ck[2]);
            const D s = D::broadcast(d0_sq[k]);
            take_nearer(s, low_half(d1), low_half(d2), k_lanes, best_low, label_low);
            take_nearer(s, high_half(d1), high_half(d2), k_lanes, best_high, label_high);
            k_lanes = k_lanes + one;
        }
        label_low.store(label + f);
        label_high.store(label + f + D::width);
    }
}

template <class F>
constexpr NearestCentroidKernels nearest_centroid_kernels{nearest_centroids_lanes<F>};

}  // namespace

}  // namespace movari
