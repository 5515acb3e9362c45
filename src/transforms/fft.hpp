// Complex discrete Fourier transforms of one frame in double precision: an
// iterative radix-2 transform for power-of-two lengths and a direct quadratic
// transform for every other length, so any length is transformed exactly,
// without padding.
//
//   forward: X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled
//   inverse: x[j] = (1/n) sum_k X[k] exp(+2 pi i j k / n)
//
// Twiddle factors come from sine-cosine evaluations made afresh by every
// call; the radix-2 stages advance theirs by repeated multiplication, so their
// rounding is that recurrence's, not a table's. Nothing is kept between calls.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

using ComplexVector = std::vector<std::complex<double>>;

// W frames of one length side by side: element i of frame l in lane l.
// Aligned to its size, so that an element of four frames is one cache line.
template <std::size_t W>
struct alignas(2 * W * sizeof(double)) Lanes {
    double re[W];
    double im[W];
};
using LanePair = Lanes<2>;
using FramePair = std::vector<LanePair>;
using LaneQuad = Lanes<4>;
using FrameQuad = std::vector<LaneQuad>;

// A radix-2 twiddle w = c + i d with each part in both lanes.
struct LaneTwiddle {
    double c[2];
    double d[2];
};

// Whether n is 1, 2, 4, 8, ...
bool is_power_of_two(std::size_t n);

// a.size() must be a power of two (1 included); a is overwritten by its
// transform. Working memory beyond a is bounded by a constant.
void fft_radix2_inplace(ComplexVector& a, bool inverse);

// Transform of x of any length by n * n sine-cosine evaluations; x is unchanged.
ComplexVector dft_direct(const ComplexVector& x, bool inverse);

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
    // Both lanes of buf transformed; only when pairs(). buf.size() must be n.
    void operator()(FramePair& buf);
    // Whether four frames can be transformed together as well: when pairs()
    // and the processor has four-double lanes (AVX2), checked once per process.
    bool quads() const { return quads_; }
    // The four lanes of buf transformed; only when quads(). buf.size() must be n.
    void operator()(FrameQuad& buf);

private:
    std::size_t n_;
    bool inverse_;
    bool tabled_;                        // radix-2 with the tables below
    bool paired_;                        // tabled and short enough for the pair buffers below
    bool quads_;                         // paired, on a processor with AVX2
    std::vector<LaneTwiddle> twiddles_;  // tabled: the twiddles of every stage
    FramePair block_;                    // tabled: the two half-blocks of a frame being transformed
    std::vector<std::size_t> reversal_;  // paired: position i takes element reversal_[i]
    FramePair pair_output_;              // paired: the output, swapped with the pair buffer
    FrameQuad quad_output_;              // quads: the output, swapped with the quad buffer
};

// The term exp(-+2 pi i j k / n) of the pair (j, k) of the direct transform
// of length n, with the bits every direct sum above takes it with.
std::complex<double> direct_transform_term(std::size_t j, std::size_t k, std::size_t n, bool inverse);

// The twiddles w_j, j < len / 2, of the radix-2 stage of length len (a power
// of two from 2 on), with the bits every radix-2 transform above uses.
ComplexVector radix2_stage_twiddles(std::size_t len, bool inverse);

// The direct transform of frames of one length that is not a power of two,
// for the outputs 0 .. kept - 1 only, many frames per call: every output gets
// the bits dft_direct gives it. The sines and cosines depend only on the pair
// (j, k), never on the frame, so they are made once per call when the table
// of kept * n pairs is small enough, and otherwise once per batch of frames,
// a few outputs at a time. Frames go in pairs, one per lane; the products of
// two frames and four outputs run side by side, each output still summing
// its terms in order of j from 0.0.
class DirectFrames {
public:
    // real_only: only the real parts of the outputs are wanted; the
    // imaginary parts are then not made and must not be read.
    DirectFrames(std::size_t n, std::size_t kept, bool inverse, bool real_only);
    // How many frame pairs one run takes.
    std::size_t batch() const { return inputs_.size(); }
    // Pair p of the next run: n elements, both lanes filled by the caller.
    FramePair& input(std::size_t p) { return inputs_[p]; }
    // Transforms inputs 0 .. count - 1 (count <= batch()).
    // Polls interrupt once per block of outputs.
    void run(std::size_t count, Interrupt& interrupt);
    // The outputs of input p in the last run: at least kept elements.
    FramePair& output(std::size_t p) { return outputs_[p]; }

private:
    void make_terms(std::size_t k_first, std::size_t k_count);
    void transform_block(std::size_t k_first, std::size_t k_count, std::size_t count);

    std::size_t n_;
    std::size_t outputs_per_frame_;  // kept, rounded up to whole groups of outputs
    std::size_t block_;              // outputs whose terms are held at a time
    bool inverse_;
    bool real_only_;
    bool whole_table_;               // terms of every output made once, by the constructor
    ComplexVector terms_;            // the term of (j, k_first + r) at r * n + j
    std::vector<FramePair> inputs_;
    std::vector<FramePair> outputs_;
};

}  // namespace movari
