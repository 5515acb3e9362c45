/*
 * Runs the subspace pipeline from the argument checks to the grouped sums. run_subspace takes the
 * sizes from components, solve fills that same object, and the later steps read it, first for the
 * frequencies and then for the trend and season sums. The steps therefore cannot be reordered.
 */
#include "python/subspace_run.hpp"

#include <optional>
#include <utility>

#include "python/numpy_svd.hpp"
#include "python/pending_signals.hpp"

namespace movari {

namespace {

// NumPy's factors live only as long as the solve that reads them.
void solve(const std::vector<double>& panel, const SubspaceProblem& problem, const SubspaceArguments& args,
           const SubspaceKernel& kernel, Interrupt& interrupt, SvdComponents& components) {
    NumpyThinSvd numpy_svd;
    extract_components(panel, problem, args.speed_mode, args.power_iterations, args.seed, numpy_svd, kernel,
                       interrupt, components);
}

GroupingSettings grouping_settings(const SubspaceArguments& args) {
    GroupingSettings settings{args.trend_components, args.season_components, std::nullopt,
                              args.season_freq_tol_ratio, std::nullopt};
    // With explicit index lists or no primary period, both optionals stay empty and the threshold
    // is not looked at.
    if (frequency_rules_apply(args.trend_components, args.season_components, !args.primary_period.is_none())) {
        settings.primary_period = cast_to_double(args.primary_period);
        if (!args.trend_freq_threshold.is_none()) {
            settings.trend_freq_threshold = cast_to_double(args.trend_freq_threshold);
        }
    }
    return settings;
}

}  // namespace

SubspaceOutcome run_subspace(const std::vector<double>& panel, const SubspaceArguments& args,
                             const SubspaceKernel& kernel, SvdComponents& components) {
    const SubspaceProblem problem =
        checked_problem(components.length(), components.channels(), args.window, args.rank, kernel);
    PendingSignals signals;
    solve(panel, problem, args, kernel, signals, components);
    const GroupingSettings settings = grouping_settings(args);
    // The settings hold a primary period exactly where the grouping reads the frequencies.
    std::vector<double> frequencies;
    // Once a primary period is set, group_components indexes this vector for each component, so it
    // must be filled. Otherwise it may stay empty, since grouping then goes by the given lists or
    // by position.
    if (kernel.reports_frequencies || settings.primary_period) {
        frequencies = component_frequencies(components, args.fs, signals);
    }
    GroupedParts parts = split_components(panel, components, settings, frequencies);
    // The vector is moved out only here, after split_components has read it.
    return {problem, std::move(frequencies), std::move(parts)};
}

}  // namespace movari
