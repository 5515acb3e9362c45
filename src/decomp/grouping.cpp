/*
 * Decides which components form the trend and which the season, then sums each group and leaves
 * the rest of the input as residual. Explicit lists win over the positional rule, which applies
 * when there is no primary period; otherwise frequencies decide and the fallbacks fill empty
 * groups. The resulting lists drive the summation, which does its own range check.
 */
#include "decomp/grouping.hpp"

#include <algorithm>
#include <cmath>

#include "core/vector_ops.hpp"

namespace movari {

namespace {

// max(x, 1e-8) that keeps a NaN x, so that no frequency compares below it.
double floor_at_1e8(double x) { return x < 1e-8 ? 1e-8 : x; }

// Components from index 4 on join neither group and so stay in the residual; n = 3 gives trend [0,
// 1] and season [2].
ComponentGroups positional_groups(std::size_t n) {
    ComponentGroups g;
    if (n >= 1) g.trend.push_back(0);
    if (n >= 2) g.trend.push_back(1);
    if (n >= 3) g.season.push_back(2);
    if (n >= 4) g.season.push_back(3);
    return g;
}

// An empty trend becomes [0]; then an empty season takes the first index
// that is not trend, if any.
void apply_fallbacks(std::size_t n, ComponentGroups& g) {
    // Without components even index 0 would name nothing, so both lists stay empty.
    if (n == 0) {
        return;
    }
    if (g.trend.empty()) {
        g.trend.push_back(0);
    }
    // Runs after the trend fallback so that an index 0 just placed there is not taken again: two
    // empty lists with n = 2 become trend [0] and season [1].
    if (g.season.empty()) {
        for (std::size_t s = 0; s < n; ++s) {
            const int idx = static_cast<int>(s);
            if (std::find(g.trend.begin(), g.trend.end(), idx) == g.trend.end()) {
                g.season.push_back(idx);
                break;
            }
        }
    }
}

}  // namespace

ComponentGroups group_components(std::size_t n, const std::vector<int>& trend_components,
                                 const std::vector<int>& season_components, const ComponentFrequency& frequency,
                                 const py::object& primary_period, double season_freq_tol_ratio,
                                 const py::object& trend_freq_threshold) {
    // One non-empty list is enough: the other is then returned empty, with no fallback.
    if (!trend_components.empty() || !season_components.empty()) {
        return {trend_components, season_components};
    }
    if (primary_period.is_none()) {
        return positional_groups(n);
    }

    ComponentGroups g;
    const double p = cast_to_double(primary_period);
    const double f0 = 1.0 / p;
    // A zero, negative or NaN period fails here, and so does an infinite one, whose f0 is 0.
    if (p > 0.0 && f0 > 0.0) {
        // With p = 10 and a ratio of 0.2, f0 is 0.1 and tol 0.02, so season spans about 0.08 to
        // 0.12; the default trend threshold is 0.025.
        const double tol = floor_at_1e8(season_freq_tol_ratio * f0);
        const double thr = floor_at_1e8(trend_freq_threshold.is_none() ? 0.25 * f0
                                                                       : cast_to_double(trend_freq_threshold));
        for (std::size_t i = 0; i < n; ++i) {
            const double f = frequency(i);
            // Trend is tested first and wins where the ranges overlap; a NaN frequency fails both
            // tests and joins neither group.
            if (f <= thr) {
                g.trend.push_back(static_cast<int>(i));
            } else if (std::fabs(f - f0) <= tol) {
                g.season.push_back(static_cast<int>(i));
            }
        }
    } else {
        // With no usable f0 only trend is selected by frequency; season comes from the fallback.
        const double thr = floor_at_1e8(trend_freq_threshold.is_none() ? 0.05 : cast_to_double(trend_freq_threshold));
        for (std::size_t i = 0; i < n; ++i) {
            if (frequency(i) <= thr) {
                g.trend.push_back(static_cast<int>(i));
            }
        }
    }
    apply_fallbacks(n, g);
    return g;
}

std::vector<double> sum_components(const std::vector<int>& indices, const SvdComponents& components) {
    const std::size_t size = components.block_size();
    std::vector<double> total(size, 0.0);
    for (const int idx : indices) {
        // Explicit lists arrive here unchecked; the sign test comes first because a negative index
        // would turn into a huge unsigned value.
        if (idx < 0 || static_cast<std::size_t>(idx) >= components.count) {
            continue;
        }
        const double* part = components.component(static_cast<std::size_t>(idx));
        for (std::size_t e = 0; e < size; ++e) {
            total[e] = total[e] + part[e];
        }
    }
    return total;
}

GroupedParts split_components(const std::vector<double>& input, const SvdComponents& components,
                              const std::vector<int>& trend_components, const std::vector<int>& season_components,
                              const ComponentFrequency& frequency, const py::object& primary_period,
                              double season_freq_tol_ratio, const py::object& trend_freq_threshold) {
    GroupedParts parts;
    parts.groups = group_components(components.count, trend_components, season_components, frequency,
                                    primary_period, season_freq_tol_ratio, trend_freq_threshold);
    parts.trend = sum_components(parts.groups.trend, components);
    parts.season = sum_components(parts.groups.season, components);
    // The input must hold block_size() values, or the subtraction throws.
    parts.residual = subtract_vectors(subtract_vectors(input, parts.trend), parts.season);
    return parts;
}

}  // namespace movari
