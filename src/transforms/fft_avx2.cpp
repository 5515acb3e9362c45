// The radix-2 engine instantiated with four-double lanes. This unit alone is
// compiled with AVX2 (and without FMA: every lane keeps the scalar rounding),
// and its code runs only once the processor is known to have AVX2. It takes
// and returns plain arrays and calls nothing of the standard library, so no
// function that other units also use is made here with AVX2 instructions.
#include "core/lanes.hpp"
#include "transforms/radix2_butterflies.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void transform_quad(LaneQuad* a, std::size_t n, const LaneTwiddle* tw, const ReversalSwap* swaps,
                    std::size_t swap_count, bool inverse) {
    transform_lanes<Double4>(a, n, tw, swaps, swap_count, inverse);
}

void transform_reversed_quad(LaneQuad* a, std::size_t count, const LaneTwiddle* tw, bool bounded) {
    reversed_stages<Double4>(a, count, tw, bounded);
}

}  // namespace movari::avx2
