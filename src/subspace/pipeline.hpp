// Singular spectrum analysis of one series and of several channels, the
// same pipeline: the checks of the sizes and the clamp of the rank, the
// trajectory embedding, the solve, the component frequencies, the grouping
// and the sums. One series is the panel of a single channel.
//
// One series: trajectory (Hankel) embedding, the leading singular triplets
// from an exact or a power-iteration solver, reconstruction of one elementary
// component per triplet by diagonal averaging, and grouping of the components
// into trend and season (Golyandina, Nekrutkin and Zhigljavsky, "Analysis of
// Time Series Structure: SSA and Related Techniques", 2001).
//
// Several channels: the channels' trajectory matrices stacked into one, so
// all channels share one set of singular triplets and every elementary
// component (a mode) is itself a multichannel series; the modes are grouped
// by the dominant frequency of their channel mean (Golyandina, Korobeynikov
// and Zhigljavsky, "Singular Spectrum Analysis with R", 2018, chapter 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/supplied_routines.hpp"
#include "subspace/grouping.hpp"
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

// The settings after the input.
struct SubspaceSettings {
    int window;
    int rank;
    const std::vector<int>& trend_components;
    const std::vector<int>& season_components;
    double fs;
    double season_freq_tol_ratio;
    const std::string& speed_mode;
    int power_iterations;
    std::uint32_t seed;
};

// The two grouping settings whose conversion can fail, supplied by the
// caller and read only where the grouping rules consult them, after the
// solve: so their errors come after every check and every error of the
// solver.
class DeferredGroupingSettings {
public:
    virtual ~DeferredGroupingSettings() = default;
    virtual bool has_primary_period() const = 0;
    // Only when has_primary_period(); read before the threshold.
    virtual double primary_period() = 0;
    // Empty when not given.
    virtual std::optional<double> trend_freq_threshold() = 0;
};

struct SubspaceOutcome {
    // One per component where the kernel reports them or the grouping read
    // them; empty otherwise.
    std::vector<double> frequencies;
    GroupedParts parts;
};

// The pipeline on the N x C row-major panel of a checked problem, N and C
// being the length and channels of components, which receives the
// components: extract_components (exact through svd, released after the
// solve), then the deferred settings, the frequencies and the grouping.
SubspaceOutcome run_subspace(const std::vector<double>& panel, const SubspaceProblem& problem,
                             const SubspaceSettings& settings, DeferredGroupingSettings& deferred,
                             const SubspaceKernel& kernel, ThinSvd& svd, Interrupt& interrupt,
                             SvdComponents& components);

}  // namespace movari
