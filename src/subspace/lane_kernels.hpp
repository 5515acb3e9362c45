// The table of the subspace solvers' lane kernels (subspace_lanes.hpp, made
// in svd_solvers.cpp and subspace_avx2.cpp), and the row blocks that they
// are handed between two polls of a long computation.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/interrupt.hpp"
#include "core/lane_tables.hpp"

namespace movari {

// Every matrix is row-major, rows x cols; each kernel's sums are those of
// the template it is made from.
struct SubspaceKernels {
    // u[r] = sum over k of W[r][k] * x[k].
    void (*multiply_rows)(const double* W, std::size_t rows, std::size_t cols, const double* x, double* u);
    // x[k] = x[k] / divisor for every k, then as multiply_rows.
    void (*divide_multiply_rows)(const double* W, std::size_t rows, std::size_t cols, double* x, double divisor,
                                 double* u);
    // y[k] = y[k] + W[r][k] * u[r], r in increasing order.
    void (*add_transposed_rows)(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y);
    // As add_transposed_rows, returning the sum from 0.0 of y[k] * y[k] over the
    // final y in increasing k.
    double (*add_transposed_squares)(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y);
    // W[r][k] = W[r][k] - v[k] * (u[r] * sigma).
    void (*deflate_rows)(double* W, std::size_t rows, std::size_t cols, const double* u, const double* v, double sigma);
    // acc[j + k] = acc[j + k] + (u[j] * sigma) * v[k], j < rows, k < min(cols, n - j).
    void (*add_anti_diagonals)(const double* u, std::size_t rows, const double* v, std::size_t cols, double sigma,
                               double* acc, std::size_t n);
};

template <>
const SubspaceKernels LaneTable<SubspaceKernels, 2>::table;
template <>
const SubspaceKernels LaneTable<SubspaceKernels, 4>::table;

// Calls block(begin, count) on consecutive blocks of [0, rows) and counts
// each on the meter: blocks of about kPollWork multiply-adds of cols each,
// in multiples of 48 rows (a multiple of what a kernel takes at once), the
// last one taking the rows left over. Rows so long that 48 of them would hold
// more than 64 polls' work go four at a time (one lane group), and the pass
// over them waits on memory anyway.
template <class Block>
void for_row_blocks(std::size_t rows, std::size_t cols, WorkMeter& meter, Block&& block) {
    constexpr std::size_t kChunk = 48;
    const std::size_t per_poll = kPollWork / std::max<std::size_t>(cols, 1);
    const std::size_t step = per_poll >= kChunk ? per_poll / kChunk * kChunk
                             : cols <= 64 * kPollWork / kChunk ? kChunk
                                                               : 4;
    const std::size_t blocks = std::max<std::size_t>(1, rows / step);
    for (std::size_t b = 0, begin = 0; b < blocks; ++b) {
        const std::size_t count = b + 1 < blocks ? step : rows - begin;
        block(begin, count);
        meter.add(count * cols);
        begin += count;
    }
}

}  // namespace movari
