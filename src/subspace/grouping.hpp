// Grouping of reconstructed subspace components into trend and season:
// the caller's explicit index lists, a positional rule, or, given a primary
// period, the dominant frequency of each component against that period's.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "subspace/svd_solvers.hpp"

namespace movari {

// The caller's grouping settings. The primary period and the trend threshold
// hold a value only where the rules consult them: no explicit list, and a
// primary period given (the threshold only if given as well).
struct GroupingSettings {
    std::vector<int> trend_components;
    std::vector<int> season_components;
    std::optional<double> primary_period;
    double season_freq_tol_ratio;
    std::optional<double> trend_freq_threshold;
};

// Whether the frequency-driven rules decide: both lists empty and a primary
// period given. Only then are the period, the threshold and the component
// frequencies read.
bool frequency_rules_apply(const std::vector<int>& trend_components, const std::vector<int>& season_components,
                           bool has_primary_period);

struct ComponentGroups {
    std::vector<int> trend;
    std::vector<int> season;
};

// Trend and season index lists for n components; frequencies[i] is the
// dominant frequency of component i, read only by the frequency-driven rules.
ComponentGroups group_components(std::size_t n, const GroupingSettings& settings,
                                 const std::vector<double>& frequencies);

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
                              const GroupingSettings& settings, const std::vector<double>& frequencies);

// Element-wise sum of the listed components, in list order; entries outside
// 0 .. count - 1 are skipped, duplicates added once per occurrence.
std::vector<double> sum_components(const std::vector<int>& indices, const SvdComponents& components);

}  // namespace movari
