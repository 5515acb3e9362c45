// The per-sample steps of the moving-average baseline with four-double lanes.
// This unit alone is compiled with AVX2 (and without FMA: every lane keeps
// the scalar rounding), and its code runs only once the processor is known
// to have AVX2. It takes and returns plain arrays and calls nothing of the
// standard library, so no function that other units also use is made here
// with AVX2 instructions.
#include "core/lanes.hpp"
#include "decomp/moving_average_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void box_quotients_quad(const double* hi, const double* lo, double w, double* trend, std::size_t n) {
    box_quotients<Double4>(hi, lo, w, trend, n);
}

void differences_quad(const double* y, const double* trend, double* d, std::size_t n) {
    differences<Double4>(y, trend, d, n);
}

void season_and_residual_quad(const double* y, const double* trend, const double* table, std::size_t phases,
                              std::size_t r, double* season, double* residual, std::size_t n) {
    season_and_residual<Double4>(y, trend, table, phases, r, season, residual, n);
}

}  // namespace movari::avx2
