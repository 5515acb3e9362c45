/*
 * Binds the one-series subspace pipeline to Python. ssa_decompose copies the input, checks its
 * length and window, lets run_subspace_pipeline solve and group, and turns the returned sums into
 * a result dict. The components object is the state shared between the steps: the solve fills it,
 * and the metadata reads its count and singular values afterwards. Library failures reach the
 * caller with the texts of kSsa.
 */
#include "python/ssa_decompose.hpp"

#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/subspace_arguments.hpp"

namespace movari {

namespace {

constexpr SubspaceFunction kSsa{
    .variant = kOneSeries,
    .too_short = "SSA requires series length >= 4.",
    .too_few_channels = nullptr,
    .bad_window = "SSA window must satisfy 2 <= window < len(y).",
    .bad_speed_mode = "SSA native speed_mode must be 'exact' or 'fast'.",
};

py::dict ssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                       const std::vector<int>& season_components, double fs, const py::object& primary_period,
                       double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                       const std::string& speed_mode, int power_iterations, unsigned seed) {
    // Checks in order: y is 1-D, the length, the window; speed_mode after the
    // embedding; primary_period and trend_freq_threshold after the solve,
    // where the grouping reads them.
    const std::vector<double> series = copy_input_series(y);
    // Holds references to the parameters of this call, so it must not outlive them.
    const SubspaceArguments arguments{window, rank, trend_components, season_components, fs, primary_period,
                                      season_freq_tol_ratio, trend_freq_threshold, speed_mode, power_iterations, seed};
    const SubspaceProblem problem = checked_subspace_problem(series.size(), 1, arguments, kSsa);
    // Sized like the problem checked above; a series is passed as a panel with one channel, so its
    // row-major layout is the series itself.
    VectorSvdComponents components(series.size(), 1);
    const SubspaceOutcome run = run_subspace_pipeline(series, problem, arguments, kSsa, components);

    py::dict meta;
    set_str_item(meta, "method", "SSA_NATIVE");
    // Window and rank are echoed as the caller gave them, while the component count is read from
    // the solve's result and need not equal rank.
    set_int_item(meta, "window", window);
    set_int_item(meta, "rank", rank);
    set_int_item(meta, "components", static_cast<int>(components.count()));
    meta["singular_values"] = py::cast(components.singular_values());
    meta["trend_components"] = py::cast(run.parts.groups.trend);
    meta["season_components"] = py::cast(run.parts.groups.season);
    set_str_item(meta, "native_solver", solver_label(speed_mode));
    meta["speed_mode"] = py::str(speed_mode);

    return result_dict({.trend = series_to_array(run.parts.trend),
                        .season = series_to_array(run.parts.season),
                        .residual = series_to_array(run.parts.residual),
                        .meta = meta});
}

}  // namespace

// The names bind to the parameters by position, so their order must follow the signature of
// ssa_decompose. With the defaults both index lists are empty and primary_period is None, so the
// frequency rules do not apply.
void register_ssa_decompose(py::module_& m) {
    define(m, "ssa_decompose", &ssa_decompose,
           py::arg("y"), py::arg("window"), py::arg("rank"),
           py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
           py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
           py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
           py::arg("power_iterations") = 12, py::arg("seed") = 42u);
}

}  // namespace movari
