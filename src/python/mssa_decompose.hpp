// mssa_decompose: multichannel singular spectrum analysis (the method is
// described in subspace/pipeline.hpp, which computes it).
#pragma once

#include <string>
#include <vector>

#include "python/interchange.hpp"

namespace movari {

// y: (N, C) array, time along axis 0, any memory layout. Returns {"trend",
// "season", "residual"} of shape (N, C), "components" {"modes": (m, N, C)} and
// "meta", with trend + season + residual = y up to rounding.
py::dict mssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                        const std::vector<int>& season_components, double fs, const py::object& primary_period,
                        double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                        const std::string& speed_mode, int power_iterations, unsigned seed);

}  // namespace movari
