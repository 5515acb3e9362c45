// The per-bin work of the ADMM iterations with four-double lanes.
#include "core/avx2_unit.hpp"
#include "decomp/vmd_lanes.hpp"

namespace movari {

template <>
const AdmmKernels LaneTable<AdmmKernels, 4>::table = admm_kernels<avx2::Double4>;

}  // namespace movari
