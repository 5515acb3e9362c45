// The module _movari_native: its docstring and function table. Each function
// is bound directly to one kernel; pybind11 converts the arguments and
// translates the kernels' standard exceptions.
#include <pybind11/pybind11.h>

#include "decomp/ma_baseline.hpp"
#include "decomp/std.hpp"
#include "decomp/vmd.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_movari_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native C++ kernels for Movari.";

    m.def("std_decompose", &movari::std_decompose,
          py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
          py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
    m.def("ma_baseline_decompose", &movari::ma_baseline_decompose,
          py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
    m.def("vmd_decompose", &movari::vmd_decompose,
          py::arg("y"), py::arg("alpha"), py::arg("tau"), py::arg("K"), py::arg("DC"), py::arg("init"),
          py::arg("tol"), py::arg("max_iter") = 500, py::arg("seed") = 42);
}
