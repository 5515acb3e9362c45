// The framing of a Gabor transform, shared by both directions: frame f covers
// samples f * hop .. f * hop + win_len - 1 (frames are not centred, nothing is
// padded in front); each frame is windowed and zero-padded at its end to
// n_fft samples. Only whole frames are taken, except that a series shorter
// than the window gives one frame, zero past its end. Bin k is frequency
// k / n_fft cycles per sample, k = 0 .. n_fft / 2.
#pragma once

#include <cstddef>

namespace movari {

// The framing of a transform, all sizes at least 1 and win_len <= n_fft.
struct StftFraming {
    std::size_t win_len;
    std::size_t hop;
    std::size_t n_fft;
    std::size_t bins() const { return n_fft / 2 + 1; }
};

// Frames of a series of n samples: 1 when n < win_len, else (n - win_len) / hop + 1.
inline std::size_t stft_frame_count(std::size_t n, const StftFraming& framing) {
    return n < framing.win_len ? 1 : (n - framing.win_len) / framing.hop + 1;
}

}  // namespace movari
