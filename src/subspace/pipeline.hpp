// Singular spectrum analysis of one series and of several channels, the
// same pipeline: the checks of the sizes and the clamp of the rank, the
// trajectory embedding, the solve, the component frequencies, the grouping
// and the sums. One series is the panel of a single channel. A caller runs
// it in two calls, extract_components then grouped_outcome, and completes
// the grouping settings between them.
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
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/supplied_routines.hpp"
#include "subspace/grouping.hpp"
#include "subspace/subspace_error.hpp"
#include "subspace/svd_solvers.hpp"

namespace movari {

// What tells one series and several channels apart in these steps: the
// least number of channels, and whether every component's frequency is
// reported (otherwise it is computed only where the grouping reads it).
struct SubspaceVariant {
    std::size_t min_channels;
    bool reports_frequencies;
};

inline constexpr SubspaceVariant kOneSeries{1, false};
inline constexpr SubspaceVariant kChannels{2, true};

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
// (2 <= window < N) in that order, each failure a SubspaceError, and clamps
// the rank: J = min(C * L, K, max(rank, 1)).
SubspaceProblem checked_problem(std::size_t N, std::size_t C, int window, int rank, const SubspaceVariant& variant);

// Embeds the N x C row-major panel in its (C * L) x K trajectory matrix and
// runs the solver that speed_mode names ("exact" through svd, which is
// released after the solve, or "fast"), which appends the components to out
// (of N samples and C channels); any other text throws SubspaceError
// (unknown_speed_mode), after the embedding.
void extract_components(const std::vector<double>& panel, const SubspaceProblem& problem,
                        const std::string& speed_mode, int power_iterations, std::uint32_t seed, ThinSvd& svd,
                        Interrupt& interrupt, SvdComponents& out);

// Dominant frequency of each component's channel mean; 0.0 for every
// component when fs <= 0 (a NaN fs reaches the estimate and gives NaN).
std::vector<double> component_frequencies(const SvdComponents& components, double fs, Interrupt& interrupt);

struct SubspaceOutcome {
    // One per component where the variant reports them or the grouping read
    // them; empty otherwise.
    std::vector<double> frequencies;
    GroupedParts parts;
};

// The extracted components of the panel grouped: the frequencies where the
// variant reports them or the grouping reads them (grouping holds a primary
// period), then the grouping and the sums.
SubspaceOutcome grouped_outcome(const std::vector<double>& panel, const SvdComponents& components,
                                const GroupingSettings& grouping, double fs, const SubspaceVariant& variant,
                                Interrupt& interrupt);

}  // namespace movari
