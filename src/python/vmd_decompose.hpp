// Variational mode decomposition of a series (the method is described in
// decomp/vmd_admm.hpp, which computes it). The forward and inverse transforms
// are NumPy's, called through the interpreter.
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers vmd_decompose. y: 1-D series of n >= 4 samples (an odd last sample is dropped, T = even n).
// Returns {"modes" (Kc, T), "omega" (1, Kc), "components": {"modes"}, "meta"}
// with Kc = max(K, 1); centre frequencies are in cycles per sample.
void register_vmd_decompose(pybind11::module_& m);

}  // namespace movari
