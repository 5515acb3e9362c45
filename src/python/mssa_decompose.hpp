// mssa_decompose: multichannel singular spectrum analysis (the method is
// described in subspace/pipeline.hpp, which computes it).
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers mssa_decompose. y: (N, C) array, time along axis 0, any memory layout. Returns {"trend",
// "season", "residual"} of shape (N, C), "components" {"modes": (m, N, C)} and
// "meta", with trend + season + residual = y up to rounding.
void register_mssa_decompose(pybind11::module_& m);

}  // namespace movari
