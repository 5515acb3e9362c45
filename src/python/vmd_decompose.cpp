/*
 * Runs variational mode decomposition for Python and packs its result. vmd_decompose copies the
 * series, has vmd_solve find the mode spectra and centre frequencies, and then has
 * vmd_modes_in_time write the time-domain modes directly into a NumPy array. The same NumpyFft and
 * PendingSignals objects serve both stages, so either stage can be interrupted.
 */
#include "python/vmd_decompose.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

#include <pybind11/stl.h>

#include "decomp/vmd_admm.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/numpy_fft.hpp"
#include "python/pending_signals.hpp"

namespace movari {

namespace {

py::dict vmd_decompose(const Float64Array& y, double alpha, double tau, int K, int DC, int init, double tol,
                       int max_iter, unsigned seed) {
    const std::vector<double> series = copy_input_series(y);
    if (series.size() < 4) {
        throw std::invalid_argument("VMD requires series length >= 4.");
    }
    NumpyFft fft;
    PendingSignals signals;
    // The settings are matched by position and several neighbours share a type, so a swapped pair
    // would still compile.
    VmdSolution solution = vmd_solve(series, {alpha, tau, K, DC, init, tol, max_iter, seed}, fft, signals);
    // Both sizes are read before the spectra are moved from further down. The bins number twice
    // the output length: a series of 7 samples drops its last one, giving T = 6 from 12 bins.
    const std::size_t Kc = solution.spectra.modes;
    const std::size_t T = solution.spectra.bins / 2;

    // The modes are returned twice, as two arrays. Both exist before the
    // inverse transforms, one per mode, so that a shortage of memory for them
    // shows before that long stage rather than after it; the second is then
    // filled from the first.
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(Kc), static_cast<py::ssize_t>(T)};
    py::array_t<double> modes = new_float64_array(shape);
    py::array_t<double> component_modes = new_float64_array(shape);
    // Consumes the spectra only; solution.iterations and solution.omega are still read below.
    vmd_modes_in_time(std::move(solution.spectra), fft, writable_span(modes), signals);
    const std::span<double> values = writable_span(modes);
    std::copy(values.begin(), values.end(), writable_span(component_modes).begin());

    py::dict components;
    components["modes"] = component_modes;
    py::dict meta;
    set_str_item(meta, "method", "VMD_NATIVE");
    set_int_item(meta, "iterations", solution.iterations);
    meta["omega"] = py::cast(solution.omega);

    py::array_t<double> omega = new_float64_array({1, static_cast<py::ssize_t>(Kc)});
    auto row = omega.mutable_unchecked<2>();
    // Repeats the frequencies of meta as a single row, with column k belonging to row k of modes.
    for (std::size_t k = 0; k < Kc; ++k) {
        row(0, static_cast<py::ssize_t>(k)) = solution.omega[k];
    }

    return result_dict({.modes = modes, .omega = omega, .components = components, .meta = meta});
}

}  // namespace

void register_vmd_decompose(py::module_& m) {
    define(m, "vmd_decompose", &vmd_decompose,
           py::arg("y"), py::arg("alpha"), py::arg("tau"), py::arg("K"), py::arg("DC"), py::arg("init"),
           py::arg("tol"), py::arg("max_iter") = 500, py::arg("seed") = 42u);
}

}  // namespace movari
