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

// The term exp(-+2 pi i j k / n) of the pair (j, k) of the direct transform
// of length n, with the bits every direct sum above takes it with.
std::complex<double> direct_transform_term(std::size_t j, std::size_t k, std::size_t n, bool inverse);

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
