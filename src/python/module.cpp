// The module _movari_native: its docstring and its eight functions, each
// registered by its adapter with its arguments. pybind11 converts the
// arguments and translates the adapters' standard exceptions, an
// AllocationError into MemoryError with its message.
#include <pybind11/pybind11.h>

#include "python/gabor_cluster_decompose.hpp"
#include "python/gabor_istft_rfft.hpp"
#include "python/gabor_stft_rfft.hpp"
#include "python/ma_baseline_decompose.hpp"
#include "python/mssa_decompose.hpp"
#include "python/ssa_decompose.hpp"
#include "python/std_decompose.hpp"
#include "python/vmd_decompose.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_movari_native, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native C++ kernels for Movari.";

    movari::register_ssa_decompose(m);
    movari::register_std_decompose(m);
    movari::register_ma_baseline_decompose(m);
    movari::register_mssa_decompose(m);
    movari::register_vmd_decompose(m);
    movari::register_gabor_stft_rfft(m);
    movari::register_gabor_istft_rfft(m);
    movari::register_gabor_cluster_decompose(m);
}
