// The mixed-radix stages with four-double lanes.
#include "core/avx2_unit.hpp"
#include "transforms/mixed_radix_butterflies.hpp"

namespace movari {

template <>
const MixedRadixKernels<4> LaneTable<MixedRadixKernels<4>, 4>::table = mixed_radix_kernels<avx2::Double4>;

}  // namespace movari
