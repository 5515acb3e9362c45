// The direct quadratic DFT, for lengths the radix-2 engine does not take:
//
//   forward: X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled
//   inverse: x[j] = (1/n) sum_k X[k] exp(+2 pi i j k / n)
//
// every sum in increasing j from 0.0 with the library's complex product, and
// the term of every pair (j, k) from its own angle, never reduced modulo n.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"
#include "transforms/frame_lanes.hpp"

namespace movari {

// Transform of x of any length by n * n sine-cosine evaluations; x is unchanged.
ComplexVector dft_direct(const ComplexVector& x, bool inverse);

// The distance of a direct DFT sum from the exact DFT value, for either
// part, relative to l1 >= sum |x_j|: `terms` products x_j cos(t_j) (or sin)
// summed in order, each angle t_j within rounding_gamma(4) |t_j| of the exact
// one and at most max_angle in magnitude, the library's sine and cosine
// within 2u of exact (transforms/rounding.hpp). Products below the normal
// range add at most 2^-1075 each on top of l1 times this.
double direct_dft_rate(double terms, double max_angle);

// The term exp(-+2 pi i j k / n) of the pair (j, k) of the direct transform
// of length n, with the bits every direct sum above takes it with.
std::complex<double> direct_transform_term(std::size_t j, std::size_t k, std::size_t n, bool inverse);

// The direct transform of frames of one length that is not a power of two,
// for the outputs 0 .. kept - 1 only, many frames per call: every output gets
// the bits dft_direct gives it. The sines and cosines depend only on the pair
// (j, k), never on the frame, so they are made once per call when the table
// of kept * n pairs is small enough, and otherwise once per run of frames, a
// block of outputs at a time. Frames go in groups side by side, one per lane:
// four where the processor has AVX2 (wide_lanes()) and more than two frames
// come, two otherwise. The products of the frames of a group and of four
// outputs run side by side, each output still summing its terms in order of
// j from 0.0 (direct_lanes.hpp).
class DirectFrames {
public:
    // frames: how many frames the call transforms, which bounds the buffers.
    // real_only: only the real parts of the outputs are wanted; the
    // imaginary parts are then not made and must not be read.
    DirectFrames(std::size_t n, std::size_t kept, std::size_t frames, bool inverse, bool real_only);
    // Frames per group: 2 or 4.
    std::size_t width() const { return quads_ ? 4 : 2; }
    // How many frame groups one run takes.
    std::size_t batch() const { return batch_; }
    // Group p of the next run (W = width()): n elements, every lane filled
    // by the caller.
    template <std::size_t W>
    std::vector<Lanes<W>>& input(std::size_t p) {
        return buffers<W>(pair_inputs_, quad_inputs_)[p];
    }
    // Transforms groups 0 .. count - 1 (count <= batch()).
    // Polls interrupt once per block of outputs.
    void run(std::size_t count, Interrupt& interrupt);
    // The outputs of group p in the last run: at least kept elements.
    template <std::size_t W>
    std::vector<Lanes<W>>& output(std::size_t p) {
        return buffers<W>(pair_outputs_, quad_outputs_)[p];
    }

private:
    template <std::size_t W>
    static std::vector<std::vector<Lanes<W>>>& buffers(std::vector<FramePair>& pairs, std::vector<FrameQuad>& quads) {
        static_assert(W == 2 || W == 4, "frame groups are pairs or quads");
        if constexpr (W == 2) {
            return pairs;
        } else {
            return quads;
        }
    }
    void make_terms(std::size_t k_first, std::size_t k_count);
    template <std::size_t W>
    void run_blocks(std::size_t count, Interrupt& interrupt);

    std::size_t n_;
    std::size_t outputs_per_frame_;  // kept, rounded up to whole groups of outputs
    std::size_t block_;              // outputs whose terms are held at a time
    bool inverse_;
    bool real_only_;
    bool whole_table_;               // terms of every output made once, by the constructor
    bool quads_;                     // frames four to a group
    std::size_t batch_;
    ComplexVector terms_;            // the term of (j, k) at (k - k_held) * n + j, k_held the first output held
    std::vector<double> products_;   // make_terms: the products fl(j fl(k s)) of a row
    std::vector<std::size_t> unmatched_;  // make_terms: the j of a row whose terms are made
    std::vector<FramePair> pair_inputs_;
    std::vector<FramePair> pair_outputs_;
    std::vector<FrameQuad> quad_inputs_;
    std::vector<FrameQuad> quad_outputs_;
};

}  // namespace movari
