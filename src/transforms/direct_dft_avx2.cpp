// The direct sums of frames four at a time with four-double lanes.
#include "core/avx2_unit.hpp"
#include "transforms/direct_lanes.hpp"

namespace movari {

template <>
const DirectKernels<4> LaneTable<DirectKernels<4>, 4>::table = direct_kernels<avx2::Double4>;

}  // namespace movari
