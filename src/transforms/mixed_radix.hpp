// A mixed-radix transform for the bounded fast paths: the forward DFT
//     X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled, in double precision,
// for lengths n = 2^a 3^b 5^c, by self-sorting (Stockham) decimation-in-
// frequency stages of radices 4, 3, 5 and 2, with several frames side by side
// in vector lanes. Its values are not those of the specified transforms
// (transforms/fft.hpp): it only screens and decides roundings, within the
// proven bound error() below.
//
// The twiddle factors come from one table per transform object (UnitRoots):
// the first octant from library sines and cosines of angles of at most pi/4
// and their products, every other root of unity by an exact sign change or
// swap of parts.
//
// Use: make one object per length and apply it to as many frames as needed;
// a frame is a ComplexVector, or two (FramePair) or four (FrameQuad, only when
// quads()) frames in lanes. Every frame gets the same bits whichever of the
// three it went through. Inputs must be finite; a non-finite input gives
// unspecified values (no exception, no undefined behaviour). The calls poll
// the meter given to the constructor between blocks of their work.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"
#include "transforms/frame_lanes.hpp"
#include "transforms/root_octants.hpp"
#include "transforms/rounding.hpp"

namespace movari {

// Whether n = 2^a 3^b 5^c with n >= 1.
bool mixed_radix_length(std::size_t n);

// The smallest mixed_radix_length at or above n (1 for n = 0); n must be at
// most 2^60.
std::size_t next_mixed_radix_length(std::size_t n);

// Every value of UnitRoots is within this distance of the exact root (see
// mixed_radix.cpp).
constexpr double kUnitRootError = 15.3 * kUnit;

// w_k = exp(-2 pi i k / n) for 0 <= k < n. With D = 4n / gcd(n, 4), every
// value is (up to exact sign changes and swaps of its parts) a value of a
// table of exp(2 pi i i' / D) for i' <= D / 8, itself made of about
// 2 sqrt(D / 8) library sine-cosine pairs and their products. n must be from
// 1 to 2^50.
class UnitRoots {
public:
    UnitRoots(std::size_t n, WorkMeter& meter);
    std::size_t order() const { return n_; }
    std::complex<double> operator[](std::size_t k) const {
        double re = 0.0;
        double im = 0.0;
        octant_root(base_.data(), D_, k * step_, re, im);
        return {re, im};
    }
    // For the transform's stages: root k is root k step() of order D.
    const double* base() const { return base_.data(); }
    std::size_t denominator() const { return D_; }
    std::size_t step() const { return step_; }

private:
    std::size_t n_;
    std::size_t D_;
    std::size_t step_;          // D / n
    std::vector<double> base_;  // cos, sin of 2 pi i / D for i <= D / 8
};

// One stage of a transform's plan (see mixed_radix.cpp): radix p on the
// interleaved frames of length p m at stride s (s p m = n).
struct MixedRadixStage {
    std::size_t radix;
    std::size_t m;
    std::size_t stride;
};

class MixedRadixTransform {
public:
    // n must be a mixed_radix_length; the meter (polled by every call) must
    // outlive the object. The twiddles come from a table of n / 8 to n / 2
    // values (UnitRoots of order n), made in O(n) with O(sqrt n) library calls.
    MixedRadixTransform(std::size_t n, WorkMeter& meter);
    // The same with the caller's roots, of an order that n divides.
    MixedRadixTransform(std::size_t n, UnitRoots roots, WorkMeter& meter);
    std::size_t size() const { return n_; }
    // eps: for every input a of finite values with sqrt(n) |a|_2 <= 2^1020
    // (no intermediate value overflows), the computed transform satisfies
    //     |FFT~(a) - F a|_2 <= eps sqrt(n) |a|_2 + underflow(),
    // F the exact DFT, for each frame whichever way it went through.
    double error() const { return error_; }
    // The absolute contribution of gradual underflow to that bound (2-norm).
    double underflow() const { return underflow_; }
    // Whether four frames at a time can be transformed (a processor with
    // AVX2, asked once per process).
    bool quads() const { return quads_; }
    // The frames in place (the vector may be swapped with an internal buffer);
    // the size must be size().
    void operator()(FramePair& a);
    void operator()(FrameQuad& a);  // only when quads()
    void operator()(ComplexVector& a);
    // One frame given as size() interleaved real and imaginary parts, its
    // transform written to out (resized to size(); in may be out's own data).
    void operator()(const double* in, ComplexVector& out);

private:
    template <class Element>
    Element* lane_stages(Element* a, Element* work, std::size_t first);
    template <class Element>
    void single_frame(const double* in, ComplexVector& out);

    std::size_t n_;
    bool quads_;
    double error_;
    double underflow_;
    std::vector<MixedRadixStage> stages_;
    UnitRoots roots_;
    std::size_t root_step_;         // root k of order n is root k root_step_ of order D
    WorkMeter& meter_;
    FramePair pair_work_;           // the other buffer of the lane stages,
    FrameQuad quad_work_;           // sized on first use
};

}  // namespace movari
