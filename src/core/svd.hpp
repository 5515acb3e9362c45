// SVD solvers for the subspace decompositions: the leading singular triplets
// of a trajectory matrix, each turned into one reconstructed component by
// diagonal averaging.
//
// "exact" takes the triplets from a thin SVD that the caller supplies (the
// module supplies NumPy's); "fast" finds them by power iteration with
// deflation from seeded random start vectors. Both apply the same sign
// convention and reconstruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

// How the left singular vector maps onto the series: `channels` blocks of
// rows / channels entries, block c belonging to channel c. One channel is
// the single-series layout.
struct ComponentLayout {
    std::size_t channels;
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

// A row-major matrix in memory that its provider owns.
struct MatrixView {
    const double* data;
    std::size_t rows;
    std::size_t cols;

    double operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// The factors of X = U diag(S) Vt, in the provider's memory.
struct ThinSvdFactors {
    MatrixView u;
    std::span<const double> s;
    MatrixView vt;
};

// A thin singular value decomposition supplied by the caller of the exact solver.
class ThinSvd {
public:
    virtual ~ThinSvd() = default;

    // Factors the row-major rows x cols matrix x, which it takes over so that
    // no copy of it need stay beside the factorisation. The factors stay valid
    // until the next call or the end of the object; their sizes are whatever
    // the factorisation returned, which the caller checks.
    virtual ThinSvdFactors factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) = 0;
};

// Divides x by its Euclidean norm unless the norm is at most the machine
// epsilon (a NaN norm divides).
void normalize_in_place(std::vector<double>& x);

// Up to J triplets of the rows x cols row-major matrix X, which it hands on
// to svd; singular values that are NaN, infinite or <= 1e-12 are skipped.
// Errors of the factorisation propagate unchanged.
SvdComponents exact_svd_components(ThinSvd& svd, std::vector<double>&& X, std::size_t rows, std::size_t cols,
                                   std::size_t J, std::size_t N, ComponentLayout layout);

// Up to J triplets by power iteration with deflation, max(2, power_iterations)
// iterations each; stops at the first sigma that is NaN, infinite or
// |sigma| <= 1e-10. X is taken over and deflated in place.
SvdComponents power_iteration_components(std::vector<double>&& X, std::size_t rows, std::size_t cols, std::size_t J,
                                         std::size_t N, ComponentLayout layout, int power_iterations,
                                         std::uint32_t seed, Interrupt& interrupt);

// The label reported for the solver of speed_mode.
const char* solver_label(const std::string& speed_mode);

}  // namespace movari
