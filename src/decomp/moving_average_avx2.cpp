// The per-sample steps of the moving-average baseline with four-double lanes.
#include "core/avx2_unit.hpp"
#include "decomp/moving_average_lanes.hpp"

namespace movari {

template <>
const MovingAverageKernels LaneTable<MovingAverageKernels, 4>::table = moving_average_kernels<avx2::Double4>;

}  // namespace movari
