// Gabor short-time Fourier transform of a real series with the caller's
// window, keeping the non-negative frequencies, and its inverse by windowed
// overlap-add with window-square normalisation.
//
// Framing, shared by both directions: frame f covers samples
// f * hop .. f * hop + win_len - 1 (frames are not centred, nothing is padded
// in front); each frame is windowed and zero-padded at its end to n_fft
// samples. Only whole frames are taken, except that a series shorter than the
// window gives one frame, zero past its end. Bin k is frequency k / n_fft
// cycles per sample, k = 0 .. n_fft / 2. Transforms run in double precision;
// only the stored spectrum is single precision.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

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
// The negative frequencies are rebuilt as conjugates of the stored bins:
// bins 1 .. n_fft / 2 - 1 for even n_fft (bin 0 and the Nyquist bin are used
// as stored, their imaginary parts reaching only the discarded imaginary part
// of the frame); for odd n_fft, which has no Nyquist bin, all of bins
// 1 .. n_bins - 1, so that odd n_fft round-trips as even n_fft does.
py::array_t<double> gabor_istft_rfft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                     const Float64Array& window, int length);

// gabor_istft_rfft for a length that need not fit in int (the cluster
// decomposition asks for the length of its series).
py::array_t<double> inverse_stft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                 const Float64Array& window, std::int64_t length);

// The window as win_len doubles; refuses a window that is not 1-D or not win_len long.
std::vector<double> read_window(const Float64Array& window, int win_len);

}  // namespace movari
