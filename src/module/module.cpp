// The module _movari_native: its docstring and function table. Each function
// is bound directly to one kernel; pybind11 converts the arguments and
// translates the kernels' standard exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "decomp/ma_baseline.hpp"
#include "decomp/mssa.hpp"
#include "decomp/ssa.hpp"
#include "decomp/std.hpp"
#include "decomp/vmd.hpp"
#include "gabor/cluster.hpp"
#include "gabor/stft.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_movari_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native C++ kernels for Movari.";

    m.def("ssa_decompose", &movari::ssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
          py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = 42u);
    m.def("std_decompose", &movari::std_decompose,
          py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
          py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
    m.def("ma_baseline_decompose", &movari::ma_baseline_decompose,
          py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
    m.def("mssa_decompose", &movari::mssa_decompose,
          py::arg("y"), py::arg("window"), py::arg("rank"),
          py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
          py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
          py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
          py::arg("power_iterations") = 12, py::arg("seed") = 42u);
    m.def("vmd_decompose", &movari::vmd_decompose,
          py::arg("y"), py::arg("alpha"), py::arg("tau"), py::arg("K"), py::arg("DC"), py::arg("init"),
          py::arg("tol"), py::arg("max_iter") = 500, py::arg("seed") = 42u);
    m.def("gabor_stft_rfft", &movari::gabor_stft_rfft,
          py::arg("x"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"));
    m.def("gabor_istft_rfft", &movari::gabor_istft_rfft,
          py::arg("Z"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"), py::arg("length"));
    m.def("gabor_cluster_decompose", &movari::gabor_cluster_decompose,
          py::arg("x"), py::arg("centroids"), py::arg("mu"), py::arg("sigma"), py::arg("win_len"), py::arg("hop"),
          py::arg("n_fft"), py::arg("window"), py::arg("use_log_amp"), py::arg("max_clusters") = -1,
          py::arg("trend_freq_thr") = 0.08);
}
