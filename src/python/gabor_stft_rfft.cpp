/*
 * Binds the forward transform to Python: the series and window are copied into vectors, the result
 * is sized from the framing, and stft_frames fills it in place.
 */
#include "python/gabor_stft_rfft.hpp"

#include <complex>
#include <vector>

#include "gabor/stft_frames.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/pending_signals.hpp"
#include "python/stft_arguments.hpp"

namespace movari {

namespace {

py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop, int n_fft,
                                                 const Float64Array& window) {
    const std::vector<double> series = copy_input_series(x);
    const StftFraming framing = stft_framing(win_len, hop, n_fft);
    const std::vector<double> w = read_window(window, win_len);
    // For 10 samples, win_len 4, hop 3 and n_fft 8 this is (10 - 4) / 3 + 1 = 3 rows of 5 bins. An
    // empty series still gets one row. The frame count divides by hop, so the framing has to be
    // settled first.
    py::array_t<std::complex<float>> result = new_complex64_array(
        {static_cast<py::ssize_t>(stft_frame_count(series.size(), framing)), static_cast<py::ssize_t>(framing.bins())});
    PendingSignals signals;
    stft_frames(series, w, framing, writable_span(result), signals);
    return result;
}

}  // namespace

void register_gabor_stft_rfft(py::module_& m) {
    define(m, "gabor_stft_rfft", &gabor_stft_rfft,
           py::arg("x"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"));
}

}  // namespace movari
