/*
 * Binds the inverse transform to Python: it checks the framing and the spectrum's shape, allocates
 * the result and lets istft_frames write straight into it.
 */
#include "python/gabor_istft_rfft.hpp"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "gabor/stft_frames.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/pending_signals.hpp"
#include "python/stft_arguments.hpp"

namespace movari {

namespace {

py::array_t<double> gabor_istft_rfft(const Complex64Array& Z, int win_len, int hop, int n_fft,
                                     const Float64Array& window, int length) {
    if (Z.ndim() != 2) {
        throw std::invalid_argument("Gabor ISTFT spectrum must be 2D.");
    }
    // Tested while still signed, since a negative int cast to std::size_t would become a huge
    // size. n_fft needs no test of its own: 0 < win_len <= n_fft makes it positive.
    if (win_len <= 0 || hop <= 0 || win_len > n_fft || length < 0) {
        throw std::invalid_argument("Gabor ISTFT requires valid win_len, hop, n_fft, and length.");
    }
    const std::vector<double> w = read_window(window, win_len);
    const StftFraming framing{static_cast<std::size_t>(win_len), static_cast<std::size_t>(hop),
                              static_cast<std::size_t>(n_fft)};
    // Both n_fft = 8 and n_fft = 9 give 5 bins, so this test cannot tell them apart; the caller's
    // n_fft decides which bins are mirrored.
    if (static_cast<std::size_t>(Z.shape(1)) != framing.bins()) {
        throw std::invalid_argument("Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.");
    }
    // Zero rows are accepted: no window is then summed, and every sample is 0.0.
    const auto n_frames = static_cast<std::size_t>(Z.shape(0));
    py::array_t<double> result = new_float64_array({static_cast<py::ssize_t>(length)});
    PendingSignals signals;
    istft_frames(readable_span(Z), n_frames, w, framing, writable_span(result), signals);
    return result;
}

}  // namespace

void register_gabor_istft_rfft(py::module_& m) {
    define(m, "gabor_istft_rfft", &gabor_istft_rfft,
           py::arg("Z"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"), py::arg("length"));
}

}  // namespace movari
