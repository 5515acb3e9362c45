/*
 * Connects the Python-facing arguments to the subspace library and turns its failures into
 * invalid_argument, which pybind11 raises as ValueError. A caller first obtains a problem from
 * checked_subspace_problem and then passes it to run_subspace_pipeline, which solves for the
 * components, converts the grouping options and ends in grouped_outcome. One PendingSignals object
 * serves both the solve and the grouping, so its check interval carries over from one to the
 * other.
 */
#include "python/subspace_arguments.hpp"

#include <optional>
#include <stdexcept>

#include "python/numpy_svd.hpp"
#include "python/pending_signals.hpp"

namespace movari {

namespace {

GroupingSettings grouping_settings(const SubspaceArguments& arguments) {
    GroupingSettings grouping{arguments.trend_components, arguments.season_components, std::nullopt,
                              arguments.season_freq_tol_ratio, std::nullopt};
    // A threshold given without a primary period, or beside explicit index lists, is ignored and
    // not even converted, so a value of the wrong type raises nothing there.
    if (frequency_rules_apply(arguments.trend_components, arguments.season_components,
                              !arguments.primary_period.is_none())) {
        grouping.primary_period = cast_to_double(arguments.primary_period);
        if (!arguments.trend_freq_threshold.is_none()) {
            grouping.trend_freq_threshold = cast_to_double(arguments.trend_freq_threshold);
        }
    }
    return grouping;
}

}  // namespace

const char* SubspaceFunction::message(SubspaceFailure failure) const {
    const char* text = nullptr;
    switch (failure) {
    case SubspaceFailure::too_short:
        text = too_short;
        break;
    case SubspaceFailure::too_few_channels:
        text = too_few_channels;
        break;
    case SubspaceFailure::window_out_of_range:
        text = bad_window;
        break;
    case SubspaceFailure::unknown_speed_mode:
        text = bad_speed_mode;
        break;
    case SubspaceFailure::mismatched_factors:
        text = "SVD factors do not match the trajectory matrix.";
        break;
    }
    // A failure without a message of the function's, one it never meets (SSA
    // and too few channels), reads in the library's words.
    return text != nullptr ? text : describe(failure);
}

SubspaceProblem checked_subspace_problem(std::size_t N, std::size_t C, const SubspaceArguments& arguments,
                                         const SubspaceFunction& function) {
    // Only SubspaceError is reworded; other exceptions pass through as they are.
    try {
        return checked_problem(N, C, arguments.window, arguments.rank, function.variant);
    } catch (const SubspaceError& e) {
        throw std::invalid_argument(function.message(e.failure()));
    }
}

SubspaceOutcome run_subspace_pipeline(const std::vector<double>& panel, const SubspaceProblem& problem,
                                      const SubspaceArguments& arguments, const SubspaceFunction& function,
                                      SvdComponents& components) {
    NumpyThinSvd svd;
    PendingSignals signals;
    // The try block covers the solve alone. A failed conversion of primary_period in the return
    // statement below therefore keeps its own Python error.
    try {
        extract_components(panel, problem, arguments.speed_mode, arguments.power_iterations, arguments.seed, svd,
                           signals, components);
    } catch (const SubspaceError& e) {
        throw std::invalid_argument(function.message(e.failure()));
    }
    return grouped_outcome(panel, components, grouping_settings(arguments), arguments.fs, function.variant, signals);
}

}  // namespace movari
