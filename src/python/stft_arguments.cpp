/*
 * Turns the Gabor functions' Python arguments into checked C++ values, raising invalid_argument
 * for a bad shape or size.
 */
#include "python/stft_arguments.hpp"

#include <cstddef>
#include <stdexcept>

namespace movari {

StftFraming stft_framing(int win_len, int hop, int n_fft) {
    // Compared as signed ints before the casts below, which would turn a negative hop into a huge
    // size.
    if (win_len <= 0 || win_len > n_fft || hop <= 0) {
        throw std::invalid_argument("Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len.");
    }
    return {static_cast<std::size_t>(win_len), static_cast<std::size_t>(hop), static_cast<std::size_t>(n_fft)};
}

std::vector<double> read_window(const Float64Array& argument, int win_len) {
    const Float64Array window = as_converted<double>(argument);
    if (window.ndim() != 1) {
        throw std::invalid_argument("Gabor window must be 1D.");
    }
    if (window.shape(0) != static_cast<py::ssize_t>(win_len)) {
        throw std::invalid_argument("Gabor window length must match win_len.");
    }
    // Unchecked access relies on the two shape tests above, which also make w exactly as long as
    // the view.
    const auto view = window.unchecked<1>();
    std::vector<double> w(static_cast<std::size_t>(win_len));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        w[static_cast<std::size_t>(i)] = view(i);
    }
    return w;
}

}  // namespace movari
