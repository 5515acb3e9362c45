/*
 * Fills the width-2 kernel table by instantiating the shared templates over Double2.
 */
#include "subspace/lane_kernels.hpp"

#include "core/lanes.hpp"
#include "subspace/subspace_lanes.hpp"

namespace movari {

template <>
const SubspaceKernels LaneTable<SubspaceKernels, 2>::table = subspace_kernels<Double2>;

}  // namespace movari
