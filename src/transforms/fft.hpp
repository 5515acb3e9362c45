// Complex discrete Fourier transforms of one frame in double precision: an
// iterative radix-2 transform for power-of-two lengths and, for every other
// length, the direct quadratic transform of transforms/direct_dft.hpp, so any
// length is transformed exactly, without padding.
//
//   forward: X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled
//   inverse: x[j] = (1/n) sum_k X[k] exp(+2 pi i j k / n)
//
// Twiddle factors come from sine-cosine evaluations made afresh by every
// call; the radix-2 stages advance theirs by repeated multiplication, so their
// rounding is that recurrence's, not a table's. Nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/interrupt.hpp"
#include "transforms/frame_lanes.hpp"
#include "transforms/radix2_tables.hpp"

namespace movari {

// Whether n is 1, 2, 4, 8, ...
bool is_power_of_two(std::size_t n);

// a.size() must be a power of two (1 included); a is overwritten by its
// transform. Working memory beyond a is bounded by a constant.
void fft_radix2_inplace(ComplexVector& a, bool inverse);

// The transform of buf in place: radix-2 when its length is a power of two,
// the direct transform otherwise (its result takes the buffer's place).
void fft_transform(ComplexVector& buf, bool inverse);

// fft_transform for many frames of one length and direction within one call.
// Made once per call, it holds what every radix-2 frame would otherwise
// rebuild: the twiddles of each stage (the recurrence depends only on the
// stage, so frames get bit-identical values) and the working buffers, so
// applying it to such a frame allocates nothing. Radix-2 frames above 2^20
// elements get no tables (they would take several times the frame's memory)
// and, like the other lengths, go through fft_transform.
class FrameTransform {
public:
    FrameTransform(std::size_t n, bool inverse);
    // buf.size() must be the n given to the constructor.
    void operator()(ComplexVector& buf);
    // Whether two frames can be transformed together (radix-2 up to 2^16
    // elements): each lane gets the bits it would get alone, at about the
    // cost of one frame.
    bool pairs() const { return paired_; }
    // Both lanes of buf transformed in place; only when pairs(). buf.size() must be n.
    void operator()(FramePair& buf);
    // Whether four frames can be transformed together as well: when pairs()
    // and the processor has four-double lanes (AVX2), checked once per process.
    bool quads() const { return quads_; }
    // The four lanes of buf transformed in place; only when quads(). buf.size() must be n.
    void operator()(FrameQuad& buf);

private:
    void transform_pair_by_halves(FramePair& buf);

    std::size_t n_;
    bool inverse_;
    bool tabled_;                        // radix-2 with the tables below
    bool paired_;                        // tabled and short enough for the pair buffers below
    bool quads_;                         // paired, on a processor with AVX2
    std::vector<LaneTwiddle> twiddles_;  // tabled: the twiddles of every stage
    FramePair block_;                    // tabled: the two half-blocks of a frame being transformed
    std::vector<ReversalSwap> swaps_;    // paired: the bit reversal's exchanges
    std::vector<std::uint32_t> reversal_;  // quads: position i of a frame takes element reversal_[i]
    FrameQuad halves_;                   // quads: the four halves of a pair of frames
};

// The twiddles w_j, j < len / 2, of the radix-2 stage of length len (a power
// of two from 2 on), with the bits every radix-2 transform above uses.
ComplexVector radix2_stage_twiddles(std::size_t len, bool inverse);

// The error of the twiddles of the one stage of length len (a power of two
// from 2 on), measured (see fft.cpp): every twiddle is within it of
// exp(-2 pi i j / len). Costs len / 2 sine-cosine pairs.
double radix2_stage_twiddle_error(std::size_t len);

// eps of the forward radix-2 transforms of length M (a power of two): for
// every input a of finite values whose transform does not overflow, the
// computed transform is within eps |F a|_2 = eps sqrt(M) |a|_2 of the exact
// one, F the exact DFT, up to gradual underflow (a product adds at most
// 2^-1074 to an element, additions are exact there). Counts len / 2 a stage
// on the meter.
double radix2_error(std::size_t M, WorkMeter& meter);

}  // namespace movari
