// Inverse of the Gabor short-time Fourier transform by windowed overlap-add
// with window-square normalisation (the framing is described in
// gabor/stft_frames.hpp, which computes the frames).
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers gabor_istft_rfft. Z: (n_frames, n_fft / 2 + 1) spectrum, any number of frames; window: the
// analysis window, win_len samples. Returns float64 (length,): the overlap-add
// of the windowed inverse frames divided by the sum of the squared window
// where that sum exceeds 1e-12, and 0.0 elsewhere.
void register_gabor_istft_rfft(pybind11::module_& m);

}  // namespace movari
