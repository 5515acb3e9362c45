// The radix-2 engine with four-double lanes.
#include "core/avx2_unit.hpp"
#include "transforms/radix2_butterflies.hpp"

namespace movari {

template <>
const Radix2Kernels<4> LaneTable<Radix2Kernels<4>, 4>::table = radix2_kernels<avx2::Double4>;

}  // namespace movari
