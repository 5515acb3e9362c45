// Grouping of reconstructed subspace components into trend and season:
// the caller's explicit index lists, a positional rule, or, given a primary
// period, the dominant frequency of each component against that period's.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/svd.hpp"
#include "module/interchange.hpp"

namespace movari {

struct ComponentGroups {
    std::vector<int> trend;
    std::vector<int> season;
};

// Dominant frequency of component i. Called only by the frequency-driven
// rules, once per component in increasing i, so it may compute lazily.
using ComponentFrequency = std::function<double(std::size_t)>;

// Trend and season index lists for n components. primary_period and
// trend_freq_threshold are None or numbers; when a rule consults them they
// are converted before any component is examined.
ComponentGroups group_components(std::size_t n, const std::vector<int>& trend_components,
                                 const std::vector<int>& season_components, const ComponentFrequency& frequency,
                                 const py::object& primary_period, double season_freq_tol_ratio,
                                 const py::object& trend_freq_threshold);

// The grouped parts of an input that the components were extracted from:
// trend and season sums and residual = (input - trend) - season.
struct GroupedParts {
    ComponentGroups groups;
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;
};

// group_components on the solver's components, then the sums and residual.
GroupedParts split_components(const std::vector<double>& input, const SvdComponents& components,
                              const std::vector<int>& trend_components, const std::vector<int>& season_components,
                              const ComponentFrequency& frequency, const py::object& primary_period,
                              double season_freq_tol_ratio, const py::object& trend_freq_threshold);

// Element-wise sum of the listed components, in list order; entries outside
// 0 .. count - 1 are skipped, duplicates added once per occurrence.
std::vector<double> sum_components(const std::vector<int>& indices, const SvdComponents& components);

}  // namespace movari
