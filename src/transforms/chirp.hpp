// Pieces of a chirp (Bluestein) transform and of the rounding-error bounds
// around it, shared by the fast paths that prove their results against direct
// DFT sums: the DFT of m samples at bins 0 .. K - 1 as a cyclic convolution of
// length M >= m + K - 1 (a power of two, chirp_length, on the radix-2 engine;
// a mixed_radix_length on the mixed-radix one),
//     Z_k = c_k y_k,  y = IFFT(FFT(a) . FFT(b)),  a_j = z_j c_j,
// with the chirp c_j = exp(-i pi j^2 / m) and b_d = conj(c_d) at distance d.
// The pieces count their elements on the caller's meter.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"
#include "transforms/fft.hpp"
#include "transforms/rounding.hpp"

namespace movari {

// Every value of chirp() is within this distance of the exact chirp value.
constexpr double kChirpError = 30.0 * kUnit;

// c_j = exp(-i pi j^2 / m), j = 0 .. m - 1.
ComplexVector chirp(std::size_t m, WorkMeter& meter);

// The smallest power of two M >= m + K - 1.
std::size_t chirp_length(std::size_t m, std::size_t K);

// b of length M: conj(c_d) at d for 0 <= d < K and at M - d for 0 < d < m,
// zero elsewhere, so the m + K - 1 distances the K bins need do not wrap.
ComplexVector chirp_kernel(const ComplexVector& c, std::size_t K, std::size_t M, WorkMeter& meter);

// a (length kept) = z . c over z's length, zero beyond; plain complex products.
void chirp_inputs(const ComplexVector& z, const ComplexVector& c, ComplexVector& a, WorkMeter& meter);

// a = conj(a . B), element by element: the forward transform of it is
// M conj(IFFT(a . B)), exactly so, conjugation being exact.
void conjugate_product(ComplexVector& a, const ComplexVector& B, WorkMeter& meter);

// values[k] = c_k conj(a_k) / M for k < K, after a = FFT(conj(FFT(a) . B)).
void chirp_outputs(const ComplexVector& a, const ComplexVector& c, std::size_t K, ComplexVector& values,
                   WorkMeter& meter);

// An upper bound of max_k |z_k| (from |re| + |im|).
double largest_l1_modulus(const ComplexVector& z, WorkMeter& meter);

// Upper bounds of the 1-norm and the 2-norm of x[0 .. n) from their computed
// sums in order: the sums' rounding, and the squares' underflow, covered.
struct NormBounds {
    double l1;
    double l2;
};
NormBounds norm_bounds(const double* x, std::size_t n);

// The distance of a direct DFT sum from the exact DFT value, for either
// part, relative to l1 >= sum |x_j|: `terms` products x_j cos(t_j) (or sin)
// summed in order, each angle t_j within rounding_gamma(4) |t_j| of the exact
// one and at most max_angle in magnitude, the library's sine and cosine
// within 2u of exact. Products below the normal range add at most 2^-1075
// each on top of l1 times this.
double direct_dft_rate(double terms, double max_angle);

}  // namespace movari
