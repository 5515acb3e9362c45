/*
 * Each transform copies its input into a new NumPy array and the result back into a vector,
 * keeping no state.
 */
#include "python/numpy_fft.hpp"

#include <cstddef>

#include "python/interchange.hpp"

namespace movari {

namespace {

py::object numpy_fft(const char* name) { return py::module_::import("numpy.fft").attr(name); }

}  // namespace

std::vector<std::complex<double>> NumpyFft::forward(const std::vector<double>& x) {
    return complex_series_from_object(numpy_fft("fft")(series_to_array(x)));
}

std::vector<std::complex<double>> NumpyFft::inverse(const std::vector<std::complex<double>>& X) {
    py::array_t<std::complex<double>> spectrum(static_cast<py::ssize_t>(X.size()));
    auto view = spectrum.mutable_unchecked<1>();
    // The array starts uninitialised and the view checks no bounds, so this loop must write
    // exactly X.size() elements.
    for (std::size_t j = 0; j < X.size(); ++j) {
        view(static_cast<py::ssize_t>(j)) = X[j];
    }
    return complex_series_from_object(numpy_fft("ifft")(spectrum));
}

}  // namespace movari
