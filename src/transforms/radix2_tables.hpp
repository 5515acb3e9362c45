// The tables a radix-2 transform of frames in lanes reads: the twiddles of
// its stages and the exchanges of its bit reversal (made in fft.cpp, read by
// the butterflies of radix2_butterflies.hpp).
#pragma once

#include <cstdint>

namespace movari {

// A radix-2 twiddle w = c + i d with each part in both lanes.
struct LaneTwiddle {
    double c[2];
    double d[2];
};

// Two positions that the bit reversal of a frame exchanges, low <= high.
struct ReversalSwap {
    std::uint32_t low;
    std::uint32_t high;
};

}  // namespace movari
