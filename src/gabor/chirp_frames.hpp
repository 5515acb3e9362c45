// The forward STFT for frame lengths that are not powers of two, by a fast
// transform (the mixed-radix engine on the frames themselves where it takes
// their length, else a chirp transform) with a proven error bound against
// the direct DFT sums: each value the bound decides gets the single-precision
// rounding of its direct sum without that sum being formed, and the others
// are formed by it.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"
#include "gabor/stft_framing.hpp"

namespace movari {

struct ChirpFramesResult {
    // Frames whose rows are left unwritten, in increasing order, for the
    // direct transform: a sample or window product not finite, sums too large
    // for the bound, or more than half of the values undecided by it; and,
    // once every frame of a batch has gone there, all later frames.
    std::vector<std::size_t> direct_frames;
    // Values of the written rows that needed their direct sums here.
    std::size_t recomputed = 0;
};

// The rows of stft_frames, bit for bit, except those of the frames returned,
// by the bounded transform of n_fft's TransformPlan
// (transforms/transform_plan.hpp); polls interrupt at least once per 2^16
// samples of work.
ChirpFramesResult chirp_frames(const std::vector<double>& series, const std::vector<double>& window,
                               const StftFraming& framing, std::span<std::complex<float>> out, Interrupt& interrupt);

}  // namespace movari
