// The framing and window arguments that the Gabor functions share, checked.
#pragma once

#include <vector>

#include "gabor/stft_frames.hpp"
#include "python/interchange.hpp"

namespace movari {

// The STFT's framing; refuses win_len or hop below 1 and n_fft below win_len.
StftFraming stft_framing(int win_len, int hop, int n_fft);

// The window as win_len doubles; refuses a window that is not 1-D or not win_len long.
std::vector<double> read_window(const Float64Array& window, int win_len);

}  // namespace movari
