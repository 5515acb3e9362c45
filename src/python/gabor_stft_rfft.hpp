// Gabor short-time Fourier transform of a real series with the caller's
// window, keeping the non-negative frequencies (the framing is described in
// gabor/stft_frames.hpp, which computes the frames).
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers gabor_stft_rfft. x: series of n >= 0 samples; window: win_len samples.
// Returns complex64 (n_frames, n_fft / 2 + 1), n_frames = 1 when n < win_len,
// else (n - win_len) / hop + 1.
void register_gabor_stft_rfft(pybind11::module_& m);

}  // namespace movari
