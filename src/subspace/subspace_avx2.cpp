// The subspace lane kernels instantiated with four-double lanes. This unit
// alone is compiled with AVX2 (and without FMA: every lane keeps the scalar
// rounding), and its code runs only once the processor is known to have
// AVX2. It takes and returns plain arrays and calls nothing of the standard
// library, so no function that other units also use is made here with AVX2
// instructions.
#include "core/lanes.hpp"
#include "subspace/subspace_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void multiply_rows(const double* W, std::size_t rows, std::size_t cols, const double* x, double* u) {
    multiply_rows_lanes<Double4>(W, rows, cols, x, u);
}

void divide_multiply_rows(const double* W, std::size_t rows, std::size_t cols, double* x, double divisor, double* u) {
    divide_multiply_rows_lanes<Double4>(W, rows, cols, x, divisor, u);
}

void add_transposed_rows(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    add_transposed_rows_lanes<Double4>(W, rows, cols, u, y);
}

double add_transposed_squares(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    return add_transposed_squares_lanes<Double4>(W, rows, cols, u, y);
}

void deflate_rows(double* W, std::size_t rows, std::size_t cols, const double* u, const double* v, double sigma) {
    deflate_rows_lanes<Double4>(W, rows, cols, u, v, sigma);
}

void add_anti_diagonals(const double* u, std::size_t rows, const double* v, std::size_t cols, double sigma,
                        double* acc, std::size_t n) {
    add_anti_diagonals_lanes<Double4>(u, rows, v, cols, sigma, acc, n);
}

}  // namespace movari::avx2
