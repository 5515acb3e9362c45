// The pipeline that ssa_decompose and mssa_decompose share: checks, clamp,
// embedding, solve (NumPy's SVD for the exact solver), conversion of the
// grouping settings, component frequencies, grouping and sums. Each kernel
// copies its own input before it and builds its own result after it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "subspace/svd_solvers.hpp"
#include "subspace/grouping.hpp"
#include "subspace/pipeline.hpp"
#include "python/interchange.hpp"

namespace movari {

// The arguments of both kernels after the input, as the binding layer
// delivers them.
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

struct SubspaceOutcome {
    SubspaceProblem problem;
    // One per component where the kernel reports them or the grouping read
    // them; empty otherwise.
    std::vector<double> frequencies;
    GroupedParts parts;
};

// Runs the pipeline on the N x C row-major panel (C = 1: a series), N and C
// being the length and channels of components, which receives the
// components. The primary period and the trend threshold are converted after
// the solve, and only where the grouping rules consult them, so their
// conversion errors come after every check and every error of the solver.
SubspaceOutcome run_subspace(const std::vector<double>& panel, const SubspaceArguments& args,
                             const SubspaceKernel& kernel, SvdComponents& components);

}  // namespace movari
