// The transform a length gets, decided in one place: for a length and a
// direction, the radix-2 engine (transforms/fft.hpp), the mixed-radix
// transform (transforms/mixed_radix.hpp), the chirp transform
// (transforms/chirp.hpp) or the direct sums (transforms/direct_dft.hpp).
// Every choice exposes its proven error: radix2_error, MixedRadixTransform's
// and ChirpTransform's error() and underflow(), direct_dft_rate.
//
// The specified transforms of a frame are the radix-2 engine for a power of
// two and the direct sums otherwise. The mixed-radix and the chirp transforms
// give other bits: they only decide the rounding of a direct sum within a
// proven bound, the undecided values left to the direct sums.
#pragma once

#include <cstddef>

namespace movari {

enum class Algorithm { radix2, mixed_radix, chirp, direct };

class TransformPlan {
public:
    TransformPlan(std::size_t n, bool inverse);
    std::size_t size() const { return n_; }
    bool inverse() const { return inverse_; }
    // What frames of this length take, by validity and cost: radix2 for a
    // power of two; for other lengths, forward, the bounded transform where
    // it is expected to be faster than the direct sums; direct otherwise.
    Algorithm algorithm() const { return algorithm_; }
    // The bounded transform for this length whatever its cost: mixed_radix
    // for 2^a 3^b 5^c, chirp for other lengths, direct beyond the lengths
    // the bounds cover.
    Algorithm bounded() const { return bounded_; }

private:
    std::size_t n_;
    bool inverse_;
    Algorithm bounded_;
    Algorithm algorithm_;
};

}  // namespace movari
