// The arithmetic model of the error bounds proved on the transforms (the
// radix-2 engine's, fft.cpp; the mixed-radix engine's, mixed_radix.cpp; the
// chirp transform's, chirp.cpp; and the proofs built on them: the frequency
// screen, frequency_screen.cpp, and the chirp frames of the STFT,
// gabor/chirp_frames.cpp), stated once.
//
// Unit roundoff u = 2^-53 and g(m) = m u / (1 - m u), which bounds the
// relative error of m roundings. A floating-point operation on finite values
// that does not overflow returns (exact)(1 + d) + e with |d| <= u, e = 0 for
// additions and subtractions and |e| <= 2^-1075 for products and quotients
// (gradual underflow). A complex product by the plain formula has error at
// most sqrt2 g(2) |z| |w|.
//
// The math library: for every finite double t, sin(t) and cos(t) lie in
// [-1, 1] and within 2^-52 = 2u of the exact values (two units in the last
// place for results in [1/2, 1); the system library's documented errors are
// at most one).
#pragma once

#include <cstddef>

namespace movari {

constexpr double kUnit = 0x1p-53;
constexpr double kSqrt2 = 1.4142135623730951;

// The library's sine and cosine are within this of the exact values.
constexpr double kLibraryTrigError = 2.0 * kUnit;

// g(m).
double rounding_gamma(double m);

// Upper bounds of the 1-norm and the 2-norm of x[0 .. n) from their computed
// sums in order: the sums' rounding, and the squares' underflow, covered.
struct NormBounds {
    double l1;
    double l2;
};
NormBounds norm_bounds(const double* x, std::size_t n);

}  // namespace movari
