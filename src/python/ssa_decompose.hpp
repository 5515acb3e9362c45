// Singular spectrum analysis of one series: trajectory (Hankel) embedding,
// the leading singular triplets from an exact or a power-iteration solver,
// reconstruction of one elementary component per triplet by diagonal
// averaging, and grouping of the components into trend and season
// (Golyandina, Nekrutkin and Zhigljavsky, "Analysis of Time Series
// Structure: SSA and Related Techniques", 2001).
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
