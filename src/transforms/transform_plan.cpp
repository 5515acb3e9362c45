#include "transforms/transform_plan.hpp"

#include <bit>

#include "transforms/chirp.hpp"
#include "transforms/fft.hpp"
#include "transforms/mixed_radix.hpp"

namespace movari {

namespace {

// The longest frames the bounded transforms take: the chirp transform of all
// n bins of n samples, M = chirp_length(n, n), within kMaxChirpLength.
constexpr std::size_t kMaxBoundedLength = kMaxChirpLength / 2;

// Shorter frames are faster by the direct sums than by the mixed-radix
// transform (measured: 15 and below slower on it, 18 and above faster, by
// 1.4 times at 24 and 4.7 at 100).
constexpr std::size_t kMinMixedLength = 16;

Algorithm bounded_algorithm(std::size_t n) {
    if (n > kMaxBoundedLength) {
        return Algorithm::direct;
    }
    return mixed_radix_length(n) ? Algorithm::mixed_radix : Algorithm::chirp;
}

// A frame costs the direct sums about n^2 / 2 complex terms and the chirp
// transform about one transform of M points (two a frame pair); on the
// radix-2 engine a term costs about a third of a point and stage (measured
// between n 100 and 400).
bool chirp_pays(std::size_t n) {
    const std::size_t M = chirp_length(n, n);
    return n * n > 6 * M * static_cast<std::size_t>(std::countr_zero(M));
}

}  // namespace

TransformPlan::TransformPlan(std::size_t n, bool inverse)
    : n_(n), inverse_(inverse), bounded_(bounded_algorithm(n)), algorithm_(Algorithm::direct) {
    if (is_power_of_two(n)) {
        algorithm_ = Algorithm::radix2;
    } else if (!inverse && ((bounded_ == Algorithm::mixed_radix && n >= kMinMixedLength) ||
                            (bounded_ == Algorithm::chirp && chirp_pays(n)))) {
        algorithm_ = bounded_;
    }
}

}  // namespace movari
