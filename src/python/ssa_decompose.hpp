// ssa_decompose: singular spectrum analysis of one series (the method is
// described in subspace/pipeline.hpp, which computes it).
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers ssa_decompose. y: 1-D series of N samples. Returns {"trend", "season", "residual", "meta"},
// each array of shape (N,), with trend + season + residual = y up to rounding.
void register_ssa_decompose(pybind11::module_& m);

}  // namespace movari
