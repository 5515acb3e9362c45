// The per-bin work of the ADMM iterations with four-double lanes. This unit
// alone is compiled with AVX2 (and without FMA: every lane keeps the scalar
// rounding), and its code runs only once the processor is known to have
// AVX2. It takes and returns plain arrays and calls nothing of the standard
// library, so no function that other units also use is made here with AVX2
// instructions.
#include "core/lanes.hpp"
#include "decomp/vmd_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

double admm_bins_quad(const AdmmArrays& a, std::size_t begin, std::size_t end, bool centre_sums, double* num,
                      double* den) {
    return centre_sums ? admm_bins<Double4, true>(a, begin, end, num, den)
                       : admm_bins<Double4, false>(a, begin, end, num, den);
}

double exact_change_quad(const AdmmArrays& a, std::size_t begin, double d) {
    return exact_change<Double4>(a, begin, d);
}

}  // namespace movari::avx2
