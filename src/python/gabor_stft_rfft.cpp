#include "python/gabor_stft_rfft.hpp"

#include <vector>

#include "gabor/stft_frames.hpp"
#include "python/pending_signals.hpp"
#include "python/stft_arguments.hpp"

namespace movari {

py::array_t<std::complex<float>> gabor_stft_rfft(const Float64Array& x, int win_len, int hop, int n_fft,
                                                 const Float64Array& window) {
    const std::vector<double> series = copy_input_series(x);
    const StftFraming framing = stft_framing(win_len, hop, n_fft);
    const std::vector<double> w = read_window(window, win_len);
    py::array_t<std::complex<float>> result = new_complex64_array(
        {static_cast<py::ssize_t>(stft_frame_count(series.size(), framing)), static_cast<py::ssize_t>(framing.bins())});
    PendingSignals signals;
    stft_frames(series, w, framing, writable_span(result), signals);
    return result;
}

}  // namespace movari
