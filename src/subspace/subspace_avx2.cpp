// The subspace lane kernels with four-double lanes.
#include "core/avx2_unit.hpp"
#include "subspace/lane_kernels.hpp"
#include "subspace/subspace_lanes.hpp"

namespace movari {

template <>
const SubspaceKernels LaneTable<SubspaceKernels, 4>::table = subspace_kernels<avx2::Double4>;

}  // namespace movari
