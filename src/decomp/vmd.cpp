/*
 * Runs variational mode decomposition on a NumPy series: the solver iterates on mode spectra,
 * these are inverted into one time row per mode, and modes, centre frequencies and run details go
 * back in a dict.
 */
#include "decomp/vmd.hpp"

#include <stdexcept>
#include <utility>

#include <pybind11/stl.h>

#include "decomp/vmd_admm.hpp"
#include "module/numpy_fft.hpp"
#include "module/pending_signals.hpp"

namespace movari {

py::dict vmd_decompose(const Float64Array& y, double alpha, double tau, int K, int DC, int init, double tol,
                       int max_iter, unsigned seed) {
    const std::vector<double> series = copy_input_series(y);
    // vmd_solve does not check the length itself, so its minimum is enforced here.
    if (series.size() < 4) {
        throw std::invalid_argument("VMD requires series length >= 4.");
    }
    NumpyFft fft;
    PendingSignals signals;
    VmdSolution solution = vmd_solve(series, {alpha, tau, K, DC, init, tol, max_iter, seed}, fft, signals);
    const std::size_t Kc = solution.spectra.modes;
    // The solver drops an odd last sample and mirrors the rest to twice its length: 101 samples
    // give 200 bins and T = 100, so rows can be one shorter than the input.
    const std::size_t T = solution.spectra.bins / 2;

    py::array_t<double> modes = new_float64_array({static_cast<py::ssize_t>(Kc), static_cast<py::ssize_t>(T)});
    vmd_modes_in_time(std::move(solution.spectra), fft, writable_span(modes));

    py::dict components;
    components["modes"] = matrix_to_array(writable_span(modes), Kc, T);
    py::dict meta;
    set_str_item(meta, "method", "VMD_NATIVE");
    set_int_item(meta, "iterations", solution.iterations);
    meta["omega"] = py::cast(solution.omega);

    // A single row holding the final centres only, not their path over the iterations; meta
    // carries the same values as a flat list.
    py::array_t<double> omega = new_float64_array({1, static_cast<py::ssize_t>(Kc)});
    auto row = omega.mutable_unchecked<2>();
    for (std::size_t k = 0; k < Kc; ++k) {
        row(0, static_cast<py::ssize_t>(k)) = solution.omega[k];
    }

    py::dict result;
    result["modes"] = modes;
    result["omega"] = omega;
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

}  // namespace movari
