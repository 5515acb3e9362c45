// The module _movari_native: its docstring and function table. Each function
// is bound directly to one kernel; pybind11 converts the arguments and
// translates the kernels' standard exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "decomp/ma_baseline.hpp"
#include "decomp/mssa.hpp"
#include "decomp/ssa.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_movari_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native C++ kernels for Movari.";

    m.def("ssa_decompose", &movari::ssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
          py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = 42u);

    m.def("ma_baseline_decompose", &movari::ma_baseline_decompose,
          py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());

    m.def("mssa_decompose", &movari::mssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
          py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = 42u);
}
