/*
 * Decides which components form the trend and which the season, then sums them. split_components
 * drives the steps: group_components picks the indices, sum_components adds up each group, and the
 * residual is what remains of the input. Explicit index lists take precedence, then position if
 * there is no primary period, and otherwise the component frequencies. Only the frequency branch
 * reads the frequencies vector, which must then hold at least n entries.
 */
#include "subspace/grouping.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/vector_ops.hpp"

namespace movari {

namespace {

// max(x, 1e-8) that keeps a NaN x, so that no frequency compares below it.
double at_least_floor(double x) { return x < kFrequencyFloor ? kFrequencyFloor : x; }

// Three components give trend [0, 1] and season [2]; with two or fewer the season stays empty, as
// the fallbacks are not applied here.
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
    if (n == 0) {
        return;
    }
    if (g.trend.empty()) {
        g.trend.push_back(0);
    }
    // With n = 3 and trend [0, 1] the season becomes [2]. If the trend already holds every index,
    // as with n = 1, it stays empty.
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

bool frequency_rules_apply(const std::vector<int>& trend_components, const std::vector<int>& season_components,
                           bool has_primary_period) {
    return trend_components.empty() && season_components.empty() && has_primary_period;
}

ComponentGroups group_components(std::size_t n, const GroupingSettings& settings,
                                 const std::vector<double>& frequencies) {
    // One non-empty list is enough to switch off automatic grouping; the other is then used as it
    // is, and an empty one sums to zeros.
    if (!settings.trend_components.empty() || !settings.season_components.empty()) {
        return {settings.trend_components, settings.season_components};
    }
    if (!settings.primary_period) {
        return positional_groups(n);
    }

    ComponentGroups g;
    const double p = *settings.primary_period;
    const double f0 = 1.0 / p;
    // The second test turns away an infinite period, whose reciprocal is 0; a NaN period fails the
    // first. Both take the trend-only branch.
    if (p > 0.0 && f0 > 0.0) {
        // For a period of 12 and a ratio of 0.25, f0 is about 0.0833 and tol about 0.0208, so the
        // season takes frequencies from about 0.0625 to 0.104.
        const double tol = at_least_floor(settings.season_freq_tol_ratio * f0);
        const double thr = at_least_floor(settings.trend_freq_threshold.value_or(kTrendFractionOfPrimary * f0));
        for (std::size_t i = 0; i < n; ++i) {
            const double f = frequencies[i];
            // The trend is tested first, so a frequency that meets both conditions counts as trend
            // only. A NaN frequency meets neither and is left to the residual, unless a fallback
            // picks it.
            if (f <= thr) {
                g.trend.push_back(static_cast<int>(i));
            } else if (std::fabs(f - f0) <= tol) {
                g.season.push_back(static_cast<int>(i));
            }
        }
    } else {
        const double thr = at_least_floor(settings.trend_freq_threshold.value_or(kTrendOnlyThreshold));
        for (std::size_t i = 0; i < n; ++i) {
            if (frequencies[i] <= thr) {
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
        // Indices from the caller may be out of range and are skipped. The sign is tested before
        // the cast, which would wrap a negative value. A repeated index is added once per
        // occurrence.
        if (idx < 0 || static_cast<std::size_t>(idx) >= components.count()) {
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
                              const GroupingSettings& settings, const std::vector<double>& frequencies) {
    GroupedParts parts;
    parts.groups = group_components(components.count(), settings, frequencies);
    parts.trend = sum_components(parts.groups.trend, components);
    parts.season = sum_components(parts.groups.season, components);
    // Taken by subtraction, so the three parts add up to the input within rounding even when
    // groups overlap; a component in both groups is subtracted twice.
    parts.residual = subtract_vectors(subtract_vectors(input, parts.trend), parts.season);
    return parts;
}

}  // namespace movari
