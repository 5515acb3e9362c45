// The module _movari_native: its docstring and function table. Each function
// is bound to its adapter; pybind11 converts the arguments and translates the
// adapters' standard exceptions, an AllocationError into MemoryError with its
// message.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/gabor_cluster_decompose.hpp"
#include "python/gabor_istft_rfft.hpp"
#include "python/gabor_stft_rfft.hpp"
#include "python/ma_baseline_decompose.hpp"
#include "python/memory_errors.hpp"
#include "python/mssa_decompose.hpp"
#include "python/ssa_decompose.hpp"
#include "python/std_decompose.hpp"
#include "python/vmd_decompose.hpp"

namespace py = pybind11;

using movari::define;

PYBIND11_MODULE(_movari_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native C++ kernels for Movari.";

    define(m, "ssa_decompose", &movari::ssa_decompose,
           py::arg("y"), py::arg("window"), py::arg("rank"),
           py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
           py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
           py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
           py::arg("power_iterations") = 12, py::arg("seed") = 42u);
    define(m, "std_decompose", &movari::std_decompose,
           py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
           py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
    define(m, "ma_baseline_decompose", &movari::ma_baseline_decompose,
           py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
    define(m, "mssa_decompose", &movari::mssa_decompose,
           py::arg("y"), py::arg("window"), py::arg("rank"),
           py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
           py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
           py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
           py::arg("power_iterations") = 12, py::arg("seed") = 42u);
    define(m, "vmd_decompose", &movari::vmd_decompose,
           py::arg("y"), py::arg("alpha"), py::arg("tau"), py::arg("K"), py::arg("DC"), py::arg("init"),
           py::arg("tol"), py::arg("max_iter") = 500, py::arg("seed") = 42u);
    define(m, "gabor_stft_rfft", &movari::gabor_stft_rfft,
           py::arg("x"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"));
    define(m, "gabor_istft_rfft", &movari::gabor_istft_rfft,
           py::arg("Z"), py::arg("win_len"), py::arg("hop"), py::arg("n_fft"), py::arg("window"), py::arg("length"));
    define(m, "gabor_cluster_decompose", &movari::gabor_cluster_decompose,
           py::arg("x"), py::arg("centroids"), py::arg("mu"), py::arg("sigma"), py::arg("win_len"), py::arg("hop"),
           py::arg("n_fft"), py::arg("window"), py::arg("use_log_amp"), py::arg("max_clusters") = -1,
           py::arg("trend_freq_thr") = 0.08);
}
