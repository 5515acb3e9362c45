// The steps that singular spectrum analysis of one series and of several
// channels share: the checks of the sizes, the clamp of the rank, the
// trajectory embedding, the solve and the component frequencies. One series
// is the panel of a single channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "subspace/svd_solvers.hpp"

namespace movari {

// What tells the two kernels apart in these steps: their messages, the least
// number of channels, and whether every component's frequency is reported
// (otherwise it is computed only where the grouping reads it).
struct SubspaceKernel {
    const char* too_short;
    std::size_t min_channels;
    const char* too_few_channels;
    const char* bad_window;
    const char* bad_speed_mode;
    bool reports_frequencies;
};

// A checked problem: N samples of C channels, window L, at most J components.
struct SubspaceProblem {
    std::size_t length;
    std::size_t channels;
    std::size_t window;
    std::size_t count;

    std::size_t rows() const { return channels * window; }
    std::size_t cols() const { return length - window + 1; }
};

// Checks the length (at least 4), the channels and the window
// (2 <= window < N) in that order, each with the kernel's message, and clamps
// the rank: J = min(C * L, K, max(rank, 1)).
SubspaceProblem checked_problem(std::size_t N, std::size_t C, int window, int rank, const SubspaceKernel& kernel);

// Embeds the N x C row-major panel in its (C * L) x K trajectory matrix and
// runs the solver that speed_mode names ("exact" through svd, or "fast"),
// which appends the components to out (of N samples and C channels); any
// other text throws std::invalid_argument with the kernel's message, after
// the embedding.
void extract_components(const std::vector<double>& panel, const SubspaceProblem& problem,
                        const std::string& speed_mode, int power_iterations, std::uint32_t seed, ThinSvd& svd,
                        const SubspaceKernel& kernel, Interrupt& interrupt, SvdComponents& out);

// Dominant frequency of each component's channel mean; 0.0 for every
// component when fs <= 0 (a NaN fs reaches the estimate and gives NaN).
std::vector<double> component_frequencies(const SvdComponents& components, double fs, Interrupt& interrupt);

}  // namespace movari
