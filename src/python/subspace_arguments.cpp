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
    switch (failure) {
    case SubspaceFailure::too_short:
        return too_short;
    case SubspaceFailure::too_few_channels:
        return too_few_channels;
    case SubspaceFailure::window_out_of_range:
        return bad_window;
    case SubspaceFailure::unknown_speed_mode:
        return bad_speed_mode;
    case SubspaceFailure::mismatched_factors:
        return "SVD factors do not match the trajectory matrix.";
    }
    return describe(failure);
}

SubspaceProblem checked_subspace_problem(std::size_t N, std::size_t C, const SubspaceArguments& arguments,
                                         const SubspaceFunction& function) {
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
    try {
        extract_components(panel, problem, arguments.speed_mode, arguments.power_iterations, arguments.seed, svd,
                           signals, components);
    } catch (const SubspaceError& e) {
        throw std::invalid_argument(function.message(e.failure()));
    }
    return grouped_outcome(panel, components, grouping_settings(arguments), arguments.fs, function.variant, signals);
}

}  // namespace movari
