// SVD solvers for the subspace decompositions: the leading singular triplets
// of a trajectory matrix, each turned into one reconstructed component by
// diagonal averaging.
//
// "exact" takes the triplets from NumPy's thin SVD through the interpreter;
// "fast" finds them by power iteration with deflation from seeded random
// start vectors. Both apply the same sign convention and reconstruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movari {

// How the left singular vector maps onto the series: `channels` blocks of
// rows / channels entries, block c belonging to channel c. One channel is
// the single-series layout.
struct ComponentLayout {
    std::size_t channels;

    static ComponentLayout single() { return {1}; }
    static ComponentLayout stacked(std::size_t channels) { return {channels}; }
};

// Reconstructed components in the order found. Each component is a block of
// length * channels doubles; component i, time t, channel c at
// (i * length + t) * channels + c (for one channel: a series of `length`
// values at i * length).
struct SvdComponents {
    std::size_t length = 0;
    std::size_t channels = 1;
    std::size_t count = 0;
    std::vector<double> components;
    std::vector<double> singular_values;

    std::size_t block_size() const { return length * channels; }
    const double* component(std::size_t i) const { return components.data() + i * block_size(); }
};

// Divides x by its Euclidean norm unless the norm is at most the machine
// epsilon (a NaN norm divides).
void normalize_in_place(std::vector<double>& x);

// Up to J triplets of the rows x cols row-major matrix X from numpy.linalg.svd
// (full_matrices=False); singular values that are NaN, infinite or <= 1e-12
// are skipped. Python errors propagate unchanged.
SvdComponents exact_svd_components(const std::vector<double>& X, std::size_t rows, std::size_t cols, std::size_t J,
                                   std::size_t N, ComponentLayout layout);

// Up to J triplets by power iteration with deflation, max(2, power_iterations)
// iterations each; stops at the first sigma that is NaN, infinite or
// |sigma| <= 1e-10. Touches no Python object.
SvdComponents power_iteration_components(const std::vector<double>& X, std::size_t rows, std::size_t cols,
                                         std::size_t J, std::size_t N, ComponentLayout layout, int power_iterations,
                                         std::uint32_t seed);

// Runs the solver named by speed_mode ("exact" or "fast", case-sensitive);
// any other text throws std::invalid_argument with bad_mode_message.
SvdComponents solve_components(const std::string& speed_mode, const char* bad_mode_message,
                               const std::vector<double>& X, std::size_t rows, std::size_t cols, std::size_t J,
                               std::size_t N, ComponentLayout layout, int power_iterations, std::uint32_t seed);

// The label reported for the solver of speed_mode.
const char* solver_label(const std::string& speed_mode);

}  // namespace movari
