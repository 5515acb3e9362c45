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
#include "core/supplied_routines.hpp"

namespace movari {

// The reconstructed components and their singular values, in the order
// found, in storage that the caller of a solver provides. Each component is a
// block of length * channels doubles and the blocks lie one after another:
// component i, time t, channel c at (i * length + t) * channels + c (for one
// channel, the single-series layout: a series of `length` values at
// i * length). With several channels the left singular vector is `channels`
// blocks of rows / channels entries, block c belonging to channel c.
class SvdComponents {
public:
    SvdComponents(std::size_t length, std::size_t channels) : length_(length), channels_(channels) {}
    SvdComponents(const SvdComponents&) = delete;
    SvdComponents& operator=(const SvdComponents&) = delete;
    virtual ~SvdComponents() = default;

    std::size_t length() const { return length_; }
    std::size_t channels() const { return channels_; }
    std::size_t block_size() const { return length_ * channels_; }
    std::size_t count() const { return singular_values_.size(); }
    const std::vector<double>& singular_values() const { return singular_values_; }
    const double* component(std::size_t i) const { return blocks() + i * block_size(); }

    // Stores one more component of singular value sigma after the others,
    // which keep their values (not always their address), and returns its
    // block for the solver to write in full. A failure leaves the count as
    // it was.
    double* append(double sigma);

private:
    // Makes the storage hold `count` blocks, the first count - 1 unchanged,
    // and returns the first block; throws where that memory is not there.
    virtual double* resize_blocks(std::size_t count) = 0;
    virtual const double* blocks() const = 0;

    std::size_t length_;
    std::size_t channels_;
    std::vector<double> singular_values_;
};

// Components in a vector of their own, for a kernel that only sums them.
class VectorSvdComponents final : public SvdComponents {
public:
    using SvdComponents::SvdComponents;

private:
    double* resize_blocks(std::size_t count) override;
    const double* blocks() const override { return values_.data(); }

    std::vector<double> values_;
};

// Divides x by its Euclidean norm unless the norm is at most the machine
// epsilon (a NaN norm divides).
void normalize_in_place(std::vector<double>& x);

// Up to J triplets of the rows x cols row-major matrix X, which it hands on
// to svd, appended to out as components; singular values that are NaN,
// infinite or <= 1e-12 are skipped. Errors of the factorisation propagate
// unchanged; factors too small for the triplets read from them throw
// SubspaceError (mismatched_factors). Polls interrupt between blocks of the reconstruction (never
// inside the factorisation).
void exact_svd_components(ThinSvd& svd, std::vector<double>&& X, std::size_t rows, std::size_t cols, std::size_t J,
                          Interrupt& interrupt, SvdComponents& out);

// Up to J triplets by power iteration with deflation, max(2, power_iterations)
// iterations each, appended to out; stops at the first sigma that is NaN,
// infinite or |sigma| <= 1e-10. X is taken over and deflated in place.
// Polls interrupt between blocks of rows of about 2^16 multiply-adds (at
// least 48 rows unless they are very long).
void power_iteration_components(std::vector<double>&& X, std::size_t rows, std::size_t cols, std::size_t J,
                                int power_iterations, std::uint32_t seed, Interrupt& interrupt, SvdComponents& out);

// The label reported for the solver of speed_mode.
const char* solver_label(const std::string& speed_mode);

}  // namespace movari
