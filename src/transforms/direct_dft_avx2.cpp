// The direct sums of frames four at a time with four-double lanes. This unit
// alone is compiled with AVX2 (and without FMA: every lane keeps the scalar
// rounding), and its code runs only once the processor is known to have
// AVX2. It takes and returns plain arrays and calls nothing of the standard
// library, so no function that other units also use is made here with AVX2
// instructions.
#include "core/lanes.hpp"
#include "transforms/direct_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

bool direct_quads(const LaneQuad* const* in, LaneQuad* const* out, const DirectBlock& block) {
    return direct_lanes<Double4>(in, out, block);
}

}  // namespace movari::avx2
