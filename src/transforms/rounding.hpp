// The arithmetic model of the error bounds proved on the transforms (the
// frequency screen, frequency_screen.cpp; the chirp frames of the STFT,
// gabor/chirp_frames.cpp), stated once, and the measured error of the
// radix-2 engine's twiddles.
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

// The error of the radix-2 engine's twiddles (radix2_stage_twiddles in
// fft.hpp), measured for the one stage of length len (a power of two from 2
// on); stage len advances its twiddles by w <- w r from w = 1, so an a priori
// bound would grow linearly with len. The distance of every twiddle from
// exp(-2 pi i j / len) is compared with the library's cosine and sine of
// -fl(kTwoPi j) / len, an angle within
// 1.04u pi of exact (the constant and one rounding; the division is exact),
// so within sqrt2 (2u + 3.3u) <= 7.5u of the exact values. The largest
// |re| + |im| of the differences (each computed within u of its value),
// raised by 8u of itself, plus 7.5u bounds the error of every twiddle of the
// stage. Costs len / 2 sine-cosine pairs.
double radix2_stage_twiddle_error(std::size_t len);

}  // namespace movari
