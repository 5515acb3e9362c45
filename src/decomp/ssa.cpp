/*
 * Decomposes a single series into trend, season and residual through a singular value
 * decomposition of its Hankel matrix. The checked copy of the input is embedded with window L and
 * solved for J components, each a series of N samples. split_components then forms the parts from
 * the series, the components, the caller's index lists and a frequency callback.
 */
#include "decomp/ssa.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <pybind11/stl.h>

#include "core/svd.hpp"
#include "core/vector_ops.hpp"
#include "decomp/grouping.hpp"

namespace movari {

py::dict ssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                       const std::vector<int>& season_components, double fs, const py::object& primary_period,
                       double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                       const std::string& speed_mode, int power_iterations, unsigned seed) {
    const std::vector<double> series = copy_input_series(y);
    const std::size_t N = series.size();
    if (N < 4) {
        throw std::invalid_argument("SSA requires series length >= 4.");
    }
    if (window < 2 || static_cast<std::size_t>(window) >= N) {
        throw std::invalid_argument("SSA window must satisfy 2 <= window < len(y).");
    }
    const auto L = static_cast<std::size_t>(window);
    const std::size_t K = N - L + 1;
    // The shorter side of the L by K matrix caps J: N = 12 and L = 5 give K = 8, so rank 20 yields
    // J = 5, while rank 0 yields 1.
    const std::size_t J = std::min({L, K, static_cast<std::size_t>(std::max(rank, 1))});

    const std::vector<double> X = hankel_embed(series, L);
    const SvdComponents components =
        solve_components(speed_mode, "SSA native speed_mode must be 'exact' or 'fast'.", X, L, K, J, N,
                         ComponentLayout::single(), power_iterations, seed);

    // Estimates a frequency only when called, and anew on each call, as nothing is cached. It
    // refers to components and fs by reference, so it must not be kept beyond this function.
    const ComponentFrequency frequency = [&](std::size_t i) {
        const double* c = components.component(i);
        return dominant_frequency(std::vector<double>(c, c + N), fs).frequency;
    };
    const GroupedParts grouped = split_components(series, components, trend_components, season_components, frequency,
                                                  primary_period, season_freq_tol_ratio, trend_freq_threshold);

    py::dict meta;
    set_str_item(meta, "method", "SSA_NATIVE");
    set_int_item(meta, "window", window);
    // This is the rank as requested, without the cap; the next entry holds the number of
    // components obtained.
    set_int_item(meta, "rank", rank);
    set_int_item(meta, "components", static_cast<int>(components.count));
    meta["singular_values"] = py::cast(components.singular_values);
    meta["trend_components"] = py::cast(grouped.groups.trend);
    meta["season_components"] = py::cast(grouped.groups.season);
    set_str_item(meta, "native_solver", solver_label(speed_mode));
    meta["speed_mode"] = py::str(speed_mode);

    py::dict result;
    result["trend"] = series_to_array(grouped.trend);
    result["season"] = series_to_array(grouped.season);
    result["residual"] = series_to_array(grouped.residual);
    result["meta"] = meta;
    return result;
}

}  // namespace movari
