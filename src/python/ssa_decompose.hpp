// ssa_decompose: singular spectrum analysis of one series (the method is
// described in subspace/pipeline.hpp, which computes it).
#pragma once

#include <string>
#include <vector>

#include "python/interchange.hpp"

namespace movari {

// y: 1-D series of N samples. Returns {"trend", "season", "residual", "meta"},
// each array of shape (N,), with trend + season + residual = y up to rounding.
py::dict ssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                       const std::vector<int>& season_components, double fs, const py::object& primary_period,
                       double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                       const std::string& speed_mode, int power_iterations, unsigned seed);

}  // namespace movari
