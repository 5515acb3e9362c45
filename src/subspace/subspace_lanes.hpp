// The products of the power iteration and the anti-diagonal sums of the
// reconstruction, written once over the lane type V (Double2 in
// svd_solvers.cpp, avx2::Double4 in subspace_avx2.cpp). Every output entry is its own sum from
// 0.0 (or from what the caller left in it), its terms added in the order of
// the scalar formula; the lanes only run independent sums side by side, so
// the bits do not depend on the width.
//
// Only the units that instantiate the kernels include this header, and all
// of it is templates over V in an unnamed namespace: each unit's code is its
// own. The kernels take and return plain arrays and call no library code.
#pragma once

#include <cstddef>
#include <type_traits>

#include "subspace/lane_kernels.hpp"

namespace movari {

namespace {

// The most row groups of one lane width that the row products take at once:
// enough independent sums to keep up with memory, few enough streams of rows
// for the prefetcher (six groups, 24 rows, were slower by half from memory).
constexpr std::size_t kMaxLaneGroups = 3;

// n rows of W (row pitch cols), (G - 1) * width < n <= G * width and
// width <= n, times x: lane i of group g sums row b(g) + i over k in
// increasing order, each block of width columns turned into per-row lanes as
// it is loaded. Group g starts at row b(g) = g * width, the last one at
// n - width: where n is not a multiple of the width it overlaps the group
// before, whose rows it sums again to the same bits. With Divide, x[k] =
// x[k] / divisor first, in place, each block just before its use: the
// divisions hide in the pass instead of taking one of their own.
template <bool Divide>
using Multiplier = std::conditional_t<Divide, double, const double>;

template <class V, std::size_t G, bool Divide>
void multiply_row_groups(const double* W, std::size_t n, std::size_t cols, Multiplier<Divide>* x, double divisor,
                         double* u) {
    constexpr std::size_t L = V::width;
    std::size_t base[G];
    for (std::size_t g = 0; g + 1 < G; ++g) base[g] = g * L;
    base[G - 1] = n - L;
    V acc[G];
    for (std::size_t g = 0; g < G; ++g) acc[g] = V::broadcast(0.0);
    std::size_t k = 0;
    for (; k + L <= cols; k += L) {
        if constexpr (Divide) (V::load(x + k) / V::broadcast(divisor)).store(x + k);
        V xs[L];
        for (std::size_t j = 0; j < L; ++j) xs[j] = V::broadcast(x[k + j]);
        for (std::size_t g = 0; g < G; ++g) {
            V column[L];
            V::load_columns(W + base[g] * cols + k, cols, column);
            for (std::size_t j = 0; j < L; ++j) acc[g] = acc[g] + column[j] * xs[j];
        }
    }
    if constexpr (Divide) {
        for (std::size_t c = k; c < cols; ++c) x[c] = x[c] / divisor;
    }
    for (std::size_t g = 0; g < G; ++g) {
        double s[L];
        acc[g].store(s);
        const double* w = W + base[g] * cols;
        for (std::size_t c = k; c < cols; ++c) {
            for (std::size_t i = 0; i < L; ++i) s[i] = s[i] + w[i * cols + c] * x[c];
        }
        for (std::size_t i = 0; i < L; ++i) u[base[g] + i] = s[i];
    }
}

// multiply_row_groups for the G = groups (1 .. kMaxLaneGroups) of one pass.
template <class V, bool Divide, std::size_t G = kMaxLaneGroups>
void multiply_pass(std::size_t groups, const double* W, std::size_t n, std::size_t cols, Multiplier<Divide>* x,
                   double divisor, double* u) {
    if constexpr (G > 1) {
        if (groups < G) {
            multiply_pass<V, Divide, G - 1>(groups, W, n, cols, x, divisor, u);
            return;
        }
    }
    multiply_row_groups<V, G, Divide>(W, n, cols, x, divisor, u);
}

// u[r] = sum over k of W[r][k] * x[k], from 0.0 in increasing k, for the
// rows x cols row-major W: the row groups (the last one part filled) spread
// evenly over the fewest passes; fewer rows than a group, one at a time.
// With Divide, x[k] = x[k] / divisor first, in place, during the first pass.
template <class V, bool Divide>
void multiply_rows_lanes(const double* W, std::size_t rows, std::size_t cols, Multiplier<Divide>* x, double divisor,
                         double* u) {
    constexpr std::size_t L = V::width;
    if (rows < L) {
        if constexpr (Divide) {
            for (std::size_t k = 0; k < cols; ++k) x[k] = x[k] / divisor;
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const double* w = W + r * cols;
            double s = 0.0;
            for (std::size_t k = 0; k < cols; ++k) s = s + w[k] * x[k];
            u[r] = s;
        }
        return;
    }
    const std::size_t groups = (rows + L - 1) / L;
    const std::size_t passes = (groups + kMaxLaneGroups - 1) / kMaxLaneGroups;
    std::size_t r = 0;
    for (std::size_t p = 0; p < passes; ++p) {
        const std::size_t g = groups * (p + 1) / passes - groups * p / passes;
        const std::size_t n = r + g * L <= rows ? g * L : rows - r;
        if (p == 0) {
            multiply_pass<V, Divide>(g, W + r * cols, n, cols, x, divisor, u + r);
        } else {
            multiply_pass<V, false>(g, W + r * cols, n, cols, x, divisor, u + r);
        }
        r += n;
    }
}

template <class V>
void multiply_rows_lanes(const double* W, std::size_t rows, std::size_t cols, const double* x, double* u) {
    multiply_rows_lanes<V, false>(W, rows, cols, x, 1.0, u);
}

template <class V>
void divide_multiply_rows_lanes(const double* W, std::size_t rows, std::size_t cols, double* x, double divisor,
                                double* u) {
    multiply_rows_lanes<V, true>(W, rows, cols, x, divisor, u);
}

// y[k] = y[k] + W[r][k] * u[r] for r = 0 .. rows - 1 in turn: columns in
// lanes, four rows added per pass over y. With Squares, returns the sum from
// 0.0 of y[k] * y[k] over the final y in increasing k, taken during the last
// pass as its entries become final: the chain of additions runs beside the
// loads of the last rows instead of after them.
template <class V, bool Squares>
double add_transposed_sweeps(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    constexpr std::size_t L = V::width;
    double squares = 0.0;
    // Adds y[k .. k + count) to squares where the pass is the last.
    const auto add_squares = [&](bool last, std::size_t k, std::size_t count) {
        if constexpr (Squares) {
            if (last) {
                for (std::size_t i = k; i < k + count; ++i) squares = squares + y[i] * y[i];
            }
        }
    };
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const bool last = r + 4 == rows;
        const double* w0 = W + r * cols;
        const double* w1 = w0 + cols;
        const double* w2 = w1 + cols;
        const double* w3 = w2 + cols;
        const V a0 = V::broadcast(u[r]), a1 = V::broadcast(u[r + 1]);
        const V a2 = V::broadcast(u[r + 2]), a3 = V::broadcast(u[r + 3]);
        std::size_t k = 0;
        for (; k + L <= cols; k += L) {
            const V s = (((V::load(y + k) + V::load(w0 + k) * a0) + V::load(w1 + k) * a1) + V::load(w2 + k) * a2) +
                        V::load(w3 + k) * a3;
            s.store(y + k);
            add_squares(last, k, L);
        }
        for (; k < cols; ++k) {
            y[k] = (((y[k] + w0[k] * u[r]) + w1[k] * u[r + 1]) + w2[k] * u[r + 2]) + w3[k] * u[r + 3];
            add_squares(last, k, 1);
        }
    }
    for (; r < rows; ++r) {
        const bool last = r + 1 == rows;
        const double* w = W + r * cols;
        const V a = V::broadcast(u[r]);
        std::size_t k = 0;
        for (; k + L <= cols; k += L) {
            (V::load(y + k) + V::load(w + k) * a).store(y + k);
            add_squares(last, k, L);
        }
        for (; k < cols; ++k) {
            y[k] = y[k] + w[k] * u[r];
            add_squares(last, k, 1);
        }
    }
    if constexpr (Squares) {
        if (rows == 0) {
            for (std::size_t k = 0; k < cols; ++k) squares = squares + y[k] * y[k];
        }
    }
    return squares;
}

template <class V>
void add_transposed_rows_lanes(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    add_transposed_sweeps<V, false>(W, rows, cols, u, y);
}

template <class V>
double add_transposed_squares_lanes(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    return add_transposed_sweeps<V, true>(W, rows, cols, u, y);
}

// W[r][k] = W[r][k] - v[k] * (u[r] * sigma): columns in lanes.
template <class V>
void deflate_rows_lanes(double* W, std::size_t rows, std::size_t cols, const double* u, const double* v,
                        double sigma) {
    constexpr std::size_t L = V::width;
    for (std::size_t r = 0; r < rows; ++r) {
        double* w = W + r * cols;
        const double a = u[r] * sigma;
        const V av = V::broadcast(a);
        std::size_t k = 0;
        for (; k + L <= cols; k += L) (V::load(w + k) - V::load(v + k) * av).store(w + k);
        for (; k < cols; ++k) w[k] = w[k] - v[k] * a;
    }
}

// acc[j + k] = acc[j + k] + (u[j] * sigma) * v[k] for j = 0 .. rows - 1 in
// turn and k < min(cols, n - j): positions in lanes, each position's terms
// arriving in increasing j. Four consecutive j whose sums all run the full
// cols go together, so that a position takes their four terms in one visit
// (the first and last three positions of the four diagonals have fewer).
template <class V>
void add_anti_diagonals_lanes(const double* u, std::size_t rows, const double* v, std::size_t cols, double sigma,
                              double* acc, std::size_t n) {
    constexpr std::size_t L = V::width;
    std::size_t j = 0;
    for (; cols >= 4 && j + 4 <= rows && j + 3 + cols <= n; j += 4) {
        const double w[4] = {u[j] * sigma, u[j + 1] * sigma, u[j + 2] * sigma, u[j + 3] * sigma};
        const V w0 = V::broadcast(w[0]), w1 = V::broadcast(w[1]), w2 = V::broadcast(w[2]), w3 = V::broadcast(w[3]);
        double* out = acc + j;
        // Position j + m takes the terms i = max(0, m - cols + 1) .. min(3, m), v[m - i] each.
        for (std::size_t m = 0; m < 3; ++m) {
            for (std::size_t i = 0; i <= m; ++i) out[m] = out[m] + w[i] * v[m - i];
        }
        std::size_t m = 3;
        for (; m + L <= cols; m += L) {
            const V t = (((V::load(out + m) + w0 * V::load(v + m)) + w1 * V::load(v + m - 1)) +
                         w2 * V::load(v + m - 2)) +
                        w3 * V::load(v + m - 3);
            t.store(out + m);
        }
        for (; m < cols; ++m) {
            out[m] = (((out[m] + w[0] * v[m]) + w[1] * v[m - 1]) + w[2] * v[m - 2]) + w[3] * v[m - 3];
        }
        for (; m < cols + 3; ++m) {
            for (std::size_t i = m - cols + 1; i < 4; ++i) out[m] = out[m] + w[i] * v[m - i];
        }
    }
    for (; j < rows && j < n; ++j) {
        const double w = u[j] * sigma;
        const V wv = V::broadcast(w);
        const std::size_t kmax = cols < n - j ? cols : n - j;
        double* out = acc + j;
        std::size_t k = 0;
        for (; k + L <= kmax; k += L) (V::load(out + k) + wv * V::load(v + k)).store(out + k);
        for (; k < kmax; ++k) out[k] = out[k] + w * v[k];
    }
}

// The table of the kernels above at lane type V.
template <class V>
constexpr SubspaceKernels subspace_kernels{multiply_rows_lanes<V>,       divide_multiply_rows_lanes<V>,
                                           add_transposed_rows_lanes<V>, add_transposed_squares_lanes<V>,
                                           deflate_rows_lanes<V>,        add_anti_diagonals_lanes<V>};

}  // namespace

}  // namespace movari
