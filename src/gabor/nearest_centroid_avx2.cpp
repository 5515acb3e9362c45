// The nearest-centroid search with eight-float lanes.
#include "core/avx2_unit.hpp"
#include "gabor/nearest_centroid_lanes.hpp"

namespace movari {

template <>
const NearestCentroidKernels LaneTable<NearestCentroidKernels, 4>::table = nearest_centroid_kernels<avx2::Float8>;

}  // namespace movari
