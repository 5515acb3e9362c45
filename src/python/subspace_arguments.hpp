// The arguments that ssa_decompose and mssa_decompose share, and their run
// of the subspace pipeline with each function's messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "python/interchange.hpp"
#include "subspace/pipeline.hpp"

namespace movari {

// One function of the family: its variant of the pipeline and its messages
// for the library's failures (the SVD factors' mismatch reads alike for both).
struct SubspaceFunction {
    SubspaceVariant variant;
    const char* too_short;
    const char* too_few_channels;
    const char* bad_window;
    const char* bad_speed_mode;

    const char* message(SubspaceFailure failure) const;
};

// The arguments after the input, as the function receives them.
struct SubspaceArguments {
    int window;
    int rank;
    const std::vector<int>& trend_components;
    const std::vector<int>& season_components;
    double fs;
    const py::object& primary_period;
    double season_freq_tol_ratio;
    const py::object& trend_freq_threshold;
    const std::string& speed_mode;
    int power_iterations;
    unsigned seed;
};

// checked_problem for N samples of C channels, its failures raised as
// ValueError with the function's messages.
SubspaceProblem checked_subspace_problem(std::size_t N, std::size_t C, const SubspaceArguments& arguments,
                                         const SubspaceFunction& function);

// The pipeline on the N x C row-major panel of a checked problem, N and C
// being the length and channels of components, which receives the
// components: extract_components (exact through NumPy's SVD); then
// primary_period and trend_freq_threshold, converted only where the grouping
// reads them, so that their errors come after every check and every error
// of the solver; then grouped_outcome. The library's failures are raised as
// ValueError with the function's messages.
SubspaceOutcome run_subspace_pipeline(const std::vector<double>& panel, const SubspaceProblem& problem,
                                      const SubspaceArguments& arguments, const SubspaceFunction& function,
                                      SvdComponents& components);

}  // namespace movari
