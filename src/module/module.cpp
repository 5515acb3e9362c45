// The module _movari_native: its docstring and function table. Each function
// is bound to one kernel; pybind11 converts the arguments and translates the
// kernels' standard exceptions, an AllocationError into MemoryError with its
// message.
#include <new>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/buffers.hpp"

#include "decomp/ma_baseline.hpp"
#include "decomp/mssa.hpp"
#include "decomp/ssa.hpp"
#include "decomp/std.hpp"
#include "decomp/vmd.hpp"
#include "gabor/cluster.hpp"
#include "gabor/stft.hpp"
#include "module/interchange.hpp"

namespace py = pybind11;

namespace {

// The kernel, for binding under `name`: an out-of-memory failure that does
// not say what could not be allocated (a bare std::bad_alloc, a MemoryError
// without a message) is reported as the kernel's working memory. Failures
// that name their block pass unchanged, as does every other error.
template <class R, class... A>
auto naming_memory_failures(const char* name, R (*kernel)(A...)) {
    return [name, kernel](A... args) -> R {
        const auto working_memory = [name] {
            return movari::AllocationError(std::string("Unable to allocate the working memory of ") + name);
        };
        try {
            return kernel(std::forward<A>(args)...);
        } catch (const movari::AllocationError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw working_memory();
        } catch (const py::error_already_set& e) {
            if (movari::is_unexplained_memory_error(e)) {
                throw working_memory();
            }
            throw;
        }
    };
}

template <class R, class... A, class... Extra>
void define(py::module_& m, const char* name, R (*kernel)(A...), const Extra&... extra) {
    m.def(name, naming_memory_failures(name, kernel), extra...);
}

}  // namespace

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
