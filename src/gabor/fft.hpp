// Complex discrete Fourier transforms of one frame in double precision: an
// in-place iterative radix-2 transform for power-of-two lengths and a direct
// quadratic transform for every other length, so any length is transformed
// exactly, without padding.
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

namespace movari {

using ComplexVector = std::vector<std::complex<double>>;

// Two frames of one length side by side: element i of the first frame in lane
// 0, of the second in lane 1.
struct LanePair {
    double re[2];
    double im[2];
};
using FramePair = std::vector<LanePair>;

// a.size() must be a power of two (1 included); a is overwritten by its transform.
void fft_radix2_inplace(ComplexVector& a, bool inverse);

// Transform of x of any length by n * n sine-cosine evaluations; x is unchanged.
ComplexVector dft_direct(const ComplexVector& x, bool inverse);

// The transform of buf in place: radix-2 when its length is a power of two,
// the direct transform otherwise.
void fft_transform(ComplexVector& buf, bool inverse);

// fft_transform for many frames of one length and direction within one call.
// Made once per call, it holds what every frame would otherwise rebuild: the
// twiddles of each radix-2 stage (the recurrence depends only on the stage,
// so frames get bit-identical values), the bit-reversal permutation, and an
// output buffer that is swapped with the frame buffer. Applying it allocates
// nothing. Radix-2 frames above 2^20 elements get no tables (they would take
// several times the frame's memory) and are transformed in place.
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

private:
    std::size_t n_;
    bool inverse_;
    bool radix2_;
    bool tabled_;                        // radix-2 with the tables below
    bool paired_;                        // tabled and short enough for the pair buffers below
    std::vector<double> twiddles_;       // radix-2: every stage's w = (c, d) as c, c, -d, d
    std::vector<double> lane_twiddles_;  // paired: every stage's w as c, c, -d, -d, d, d
    std::vector<std::size_t> reversal_;  // radix-2: position i takes element reversal_[i]
    ComplexVector output_;               // the output, swapped with the frame buffer
    ComplexVector lane_frame_;           // paired: one lane's input, redone alone
    FramePair pair_output_;              // paired: the output, swapped with the pair buffer
};

}  // namespace movari
