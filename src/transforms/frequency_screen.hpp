// A screen for the strongest-bin search of the dominant-frequency estimate:
// approximate powers of every DFT bin of a real series in O(n log n), with a
// proven bound on their distance from the powers of the naive DFT, so that the
// naive sums are needed only for the bins that can still be the strongest.
#pragma once

#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

// Bins k = 1 .. n/2 (at index k - 1) that can be the strongest bin of the
// naive DFT of x or tie with it; every other bin's naive power is strictly
// below the strongest one. Empty when the screen gives no proof for x
// (non-finite samples, magnitudes near the ends of the double range, short
// series, or a band that holds most bins): then every bin must be evaluated.
// Polls interrupt between blocks of the transform's work.
std::vector<unsigned char> strongest_bin_candidates(const std::vector<double>& x, Interrupt& interrupt);

}  // namespace movari
