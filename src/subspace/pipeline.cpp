/*
 * Splits a panel into trend, season and residual in steps that hand on a SubspaceProblem and then
 * the SvdComponents. checked_problem has to run first, since extract_components uses its sizes
 * without checking them again. grouped_outcome then needs the same panel that was embedded,
 * because the residual is what the component sums leave of it.
 */
#include "subspace/pipeline.hpp"

#include <algorithm>
#include <utility>

#include "subspace/embedding.hpp"
#include "transforms/dominant_frequency.hpp"

namespace movari {

SubspaceProblem checked_problem(std::size_t N, std::size_t C, int window, int rank, const SubspaceVariant& variant) {
    if (N < 4) {
        throw SubspaceError(SubspaceFailure::too_short);
    }
    if (C < variant.min_channels) {
        throw SubspaceError(SubspaceFailure::too_few_channels);
    }
    // The test for less than 2 comes first, so the cast to unsigned never sees a negative window.
    if (window < 2 || static_cast<std::size_t>(window) >= N) {
        throw SubspaceError(SubspaceFailure::window_out_of_range);
    }
    const auto L = static_cast<std::size_t>(window);
    const std::size_t K = N - L + 1;
    // The matrix has at most min(C * L, K) singular triplets. With N = 10, C = 1, L = 4 and rank
    // 20, K is 7 and J is min(4, 7, 20) = 4. Raising the rank to 1 before the cast keeps a
    // negative one from wrapping to a huge count.
    const std::size_t J = std::min({C * L, K, static_cast<std::size_t>(std::max(rank, 1))});
    return {N, C, L, J};
}

void extract_components(const std::vector<double>& panel, const SubspaceProblem& problem,
                        const std::string& speed_mode, int power_iterations, std::uint32_t seed, ThinSvd& svd,
                        Interrupt& interrupt, SvdComponents& out) {
    const std::size_t N = problem.length;
    const std::size_t C = problem.channels;
    std::vector<double> X = C == 1 ? hankel_embed(panel, problem.window, interrupt)
                                   : hankel_embed_channels(panel, N, C, problem.window, interrupt);
    // Either solver takes the matrix over: nothing reads it after the solve.
    if (speed_mode == "fast") {
        power_iteration_components(std::move(X), problem.rows(), problem.cols(), problem.count, power_iterations,
                                   seed, interrupt, out);
        return;
    }
    if (speed_mode == "exact") {
        exact_svd_components(svd, std::move(X), problem.rows(), problem.cols(), problem.count, interrupt, out);
        svd.release();  // the factors are not read after the solve
        return;
    }
    throw SubspaceError(SubspaceFailure::unknown_speed_mode);
}

std::vector<double> component_frequencies(const SvdComponents& components, double fs, Interrupt& interrupt) {
    const std::size_t N = components.length();
    const std::size_t C = components.channels();
    // Sized by what is stored: a solver may append fewer components than problem.count, as it
    // drops negligible singular values.
    std::vector<double> freqs(components.count(), 0.0);
    if (fs <= 0.0) {
        return freqs;
    }
    std::vector<double> mean(N);
    for (std::size_t i = 0; i < components.count(); ++i) {
        const double* component = components.component(i);
        if (C == 1) {
            std::copy(component, component + N, mean.begin());  // a single channel is its own mean
        } else {
            for (std::size_t t = 0; t < N; ++t) {
                double s = 0.0;
                for (std::size_t c = 0; c < C; ++c) {
                    // The channels of one sample lie side by side: with C = 3, sample 2 is entries
                    // 6 to 8.
                    s = s + component[t * C + c];
                }
                mean[t] = s / static_cast<double>(C);
            }
        }
        freqs[i] = dominant_frequency(mean, fs, interrupt).frequency;
    }
    return freqs;
}

SubspaceOutcome grouped_outcome(const std::vector<double>& panel, const SvdComponents& components,
                                const GroupingSettings& grouping, double fs, const SubspaceVariant& variant,
                                Interrupt& interrupt) {
    // The settings hold a primary period exactly where the grouping reads the frequencies.
    std::vector<double> frequencies;
    if (variant.reports_frequencies || grouping.primary_period) {
        frequencies = component_frequencies(components, fs, interrupt);
    }
    // Must precede the return, which moves the frequencies away; where they were not computed, the
    // grouping gets an empty vector and does not read it.
    GroupedParts parts = split_components(panel, components, grouping, frequencies);
    return {std::move(frequencies), std::move(parts)};
}

}  // namespace movari
