// The mixed-radix stages instantiated with four-double lanes. This unit alone
// is compiled with AVX2 (and without FMA: every lane keeps the scalar
// rounding), and its code runs only once the processor is known to have
// AVX2. It takes and returns plain arrays and calls nothing of the standard
// library.
#include "core/lanes.hpp"
#include "transforms/mixed_radix_butterflies.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void mixed_radix_pass(const LaneQuad* x, LaneQuad* y, std::size_t radix, std::size_t m, std::size_t s,
                      std::size_t j_first, std::size_t j_last, const double* base, std::size_t D, std::size_t step) {
    lane_pass<Double4>(x, y, radix, m, s, j_first, j_last, base, D, step);
}

}  // namespace movari::avx2
