// Gabor short-time Fourier transform of a real series with the caller's
// window, keeping the non-negative frequencies, and its inverse by windowed
// overlap-add with window-square normalisation (the framing is described in
// gabor/stft_frames.hpp, which computes the frames).
#pragma once

#include <complex>
#include <vector>

#include "gabor/stft_frames.hpp"
#include "module/interchange.hpp"

namespace movari {

// x: series of n >= 0 samples; window: win_len samples.
// Returns complex64 (n_frames, n_fft / 2 + 1), n_frames = 1 when n < win_len,
// else (n - win_len) / hop + 1.
py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop, int n_fft,
                                                 const Float64Array& window);

// Z: (n_frames, n_fft / 2 + 1) spectrum, any number of frames; window: the
// analysis window, win_len samples. Returns float64 (length,): the overlap-add
// of the windowed inverse frames divided by the sum of the squared window
// where that sum exceeds 1e-12, and 0.0 elsewhere.
py::array_t<double> gabor_istft_rfft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                     const Float64Array& window, int length);

// The STFT's framing; refuses win_len or hop below 1 and n_fft below win_len.
StftFraming stft_framing(int win_len, int hop, int n_fft);

// The window as win_len doubles; refuses a window that is not 1-D or not win_len long.
std::vector<double> read_window(const Float64Array& window, int win_len);

}  // namespace movari
