// Gabor short-time Fourier transform of a real series with the caller's
// window, keeping the non-negative frequencies (the framing is described in
// gabor/stft_frames.hpp, which computes the frames).
#pragma once

#include <complex>

#include "python/interchange.hpp"

namespace movari {

// x: series of n >= 0 samples; window: win_len samples.
// Returns complex64 (n_frames, n_fft / 2 + 1), n_frames = 1 when n < win_len,
// else (n - win_len) / hop + 1.
py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop, int n_fft,
                                                 const Float64Array& window);

}  // namespace movari
