/*
 * Checks array shapes and framing parameters, then hands plain vectors and spans to the frame
 * routines that do the transforms. Both directions validate before allocating the result, which
 * the routines fill in place through a writable span. Each call makes its own PendingSignals,
 * which the transform loops poll so that a long run can be interrupted.
 */
#include "gabor/stft.hpp"

#include <cstddef>
#include <stdexcept>

#include "module/pending_signals.hpp"

namespace movari {

// The tests run on the signed values because a negative int would turn into a huge size_t. With
// win_len positive and at most n_fft, n_fft is positive too.
StftFraming stft_framing(int win_len, int hop, int n_fft) {
    if (win_len <= 0 || win_len > n_fft || hop <= 0) {
        throw std::invalid_argument("Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len.");
    }
    return {static_cast<std::size_t>(win_len), static_cast<std::size_t>(hop), static_cast<std::size_t>(n_fft)};
}

std::vector<double> read_window(const Float64Array& window, int win_len) {
    if (window.ndim() != 1) {
        throw std::invalid_argument("Gabor window must be 1D.");
    }
    // The frame loops take their length from the window vector, so it must agree with the framing.
    if (window.shape(0) != static_cast<py::ssize_t>(win_len)) {
        throw std::invalid_argument("Gabor window length must match win_len.");
    }
    const auto view = window.unchecked<1>();
    std::vector<double> w(static_cast<std::size_t>(win_len));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        w[static_cast<std::size_t>(i)] = view(i);
    }
    return w;
}

py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop, int n_fft,
                                                 const Float64Array& window) {
    const std::vector<double> series = copy_input_series(x);
    const StftFraming framing = stft_framing(win_len, hop, n_fft);
    const std::vector<double> w = read_window(window, win_len);
    // The frame count divides by hop, so the framing check has to come first. Ten samples with
    // win_len 4 and hop 3 give three rows.
    py::array_t<std::complex<float>> result = new_complex64_array(
        {static_cast<py::ssize_t>(stft_frame_count(series.size(), framing)), static_cast<py::ssize_t>(framing.bins())});
    PendingSignals signals;
    stft_frames(series, w, framing, writable_span(result), signals);
    return result;
}

py::array_t<double> gabor_istft_rfft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                     const Float64Array& window, int length) {
    if (Z.ndim() != 2) {
        throw std::invalid_argument("Gabor ISTFT spectrum must be 2D.");
    }
    if (win_len <= 0 || hop <= 0 || win_len > n_fft || length < 0) {
        throw std::invalid_argument("Gabor ISTFT requires valid win_len, hop, n_fft, and length.");
    }
    const std::vector<double> w = read_window(window, win_len);
    const StftFraming framing{static_cast<std::size_t>(win_len), static_cast<std::size_t>(hop),
                              static_cast<std::size_t>(n_fft)};
    // Row f is found at offset f * bins in the flat span, so another width would misplace every
    // row after the first.
    if (static_cast<std::size_t>(Z.shape(1)) != framing.bins()) {
        throw std::invalid_argument("Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.");
    }
    const auto n_frames = static_cast<std::size_t>(Z.shape(0));
    // A length of 0 gives an empty array, and a spectrum without frames gives all zeros.
    py::array_t<double> result = new_float64_array({static_cast<py::ssize_t>(length)});
    PendingSignals signals;
    istft_frames(readable_span(Z), n_frames, w, framing, writable_span(result), signals);
    return result;
}

}  // namespace movari
