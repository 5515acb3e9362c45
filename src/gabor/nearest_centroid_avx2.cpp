// The nearest-centroid search with eight-float lanes. This unit alone is
// compiled with AVX2 (and without FMA: every lane keeps the scalar rounding),
// and its code runs only once the processor is known to have AVX2. It takes
// and returns plain arrays and calls nothing of the standard library.
#include "core/lanes.hpp"
#include "gabor/nearest_centroid_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void nearest_centroids(const float* z1, const float* z2, std::size_t count, const float* centroids,
                       const double* d0_sq, std::size_t n_clusters, double* label) {
    nearest_centroid_lanes<Float8>(z1, z2, count, centroids, d0_sq, n_clusters, label);
}

}  // namespace movari::avx2
