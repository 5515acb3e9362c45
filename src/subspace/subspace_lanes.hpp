// The products of the power iteration and the anti-diagonal sums of the
// reconstruction, written once over the lane type V (Double2, or
// avx2::Double4 in subspace_avx2.cpp). Every output entry is its own sum from
// 0.0 (or from what the caller left in it), its terms added in the order of
// the scalar formula; the lanes only run independent sums side by side, so
// the bits do not depend on the width.
//
// Only the units that instantiate the kernels include this header, and all
// of it is templates over V in an unnamed namespace: each unit's code is its
// own. The kernels take and return plain arrays and call no library code.
#pragma once

#include <cstddef>

namespace movari {

namespace avx2 {
// The kernels below with four-double lanes; only on a processor with AVX2.
void multiply_rows(const double* W, std::size_t rows, std::size_t cols, const double* x, double* u);
void add_transposed_rows(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y);
void deflate_rows(double* W, std::size_t rows, std::size_t cols, const double* u, const double* v, double sigma);
void add_anti_diagonals(const double* u, std::size_t rows, const double* v, std::size_t cols, double sigma,
                        double* acc, std::size_t n);
}  // namespace avx2

namespace {

// Row groups of one lane width that the row products take at once: enough
// independent sums to cover the latency of an addition.
constexpr std::size_t kLaneGroups = 4;

// G * V::width rows from W (row pitch cols) times x: lane i of group g sums
// row g * width + i over k in increasing order, a block of width columns
// turned into per-row lanes by one transpose.
template <class V, std::size_t G>
void multiply_row_groups(const double* W, std::size_t cols, const double* x, double* u) {
    constexpr std::size_t L = V::width;
    V acc[G];
    for (std::size_t g = 0; g < G; ++g) acc[g] = V::broadcast(0.0);
    std::size_t k = 0;
    for (; k + L <= cols; k += L) {
        V xs[L];
        for (std::size_t j = 0; j < L; ++j) xs[j] = V::broadcast(x[k + j]);
        for (std::size_t g = 0; g < G; ++g) {
            V column[L];
            V::load_columns(W + g * L * cols + k, cols, column);
            for (std::size_t j = 0; j < L; ++j) acc[g] = acc[g] + column[j] * xs[j];
        }
    }
    double s[G * L];
    for (std::size_t g = 0; g < G; ++g) acc[g].store(s + g * L);
    for (; k < cols; ++k) {
        for (std::size_t i = 0; i < G * L; ++i) s[i] = s[i] + W[i * cols + k] * x[k];
    }
    for (std::size_t i = 0; i < G * L; ++i) u[i] = s[i];
}

// u[r] = sum over k of W[r][k] * x[k], from 0.0 in increasing k, for the
// rows x cols row-major W.
template <class V>
void multiply_rows_lanes(const double* W, std::size_t rows, std::size_t cols, const double* x, double* u) {
    constexpr std::size_t L = V::width;
    std::size_t r = 0;
    for (; r + kLaneGroups * L <= rows; r += kLaneGroups * L) {
        multiply_row_groups<V, kLaneGroups>(W + r * cols, cols, x, u + r);
    }
    for (; r + L <= rows; r += L) {
        multiply_row_groups<V, 1>(W + r * cols, cols, x, u + r);
    }
    for (; r < rows; ++r) {
        const double* w = W + r * cols;
        double s = 0.0;
        for (std::size_t k = 0; k < cols; ++k) s = s + w[k] * x[k];
        u[r] = s;
    }
}

// y[k] = y[k] + W[r][k] * u[r] for r = 0 .. rows - 1 in turn: columns in
// lanes, four rows added per pass over y.
template <class V>
void add_transposed_rows_lanes(const double* W, std::size_t rows, std::size_t cols, const double* u, double* y) {
    constexpr std::size_t L = V::width;
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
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
        }
        for (; k < cols; ++k) {
            y[k] = (((y[k] + w0[k] * u[r]) + w1[k] * u[r + 1]) + w2[k] * u[r + 2]) + w3[k] * u[r + 3];
        }
    }
    for (; r < rows; ++r) {
        const double* w = W + r * cols;
        const V a = V::broadcast(u[r]);
        std::size_t k = 0;
        for (; k + L <= cols; k += L) (V::load(y + k) + V::load(w + k) * a).store(y + k);
        for (; k < cols; ++k) y[k] = y[k] + w[k] * u[r];
    }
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
// arriving in increasing j.
template <class V>
void add_anti_diagonals_lanes(const double* u, std::size_t rows, const double* v, std::size_t cols, double sigma,
                              double* acc, std::size_t n) {
    constexpr std::size_t L = V::width;
    for (std::size_t j = 0; j < rows && j < n; ++j) {
        const double w = u[j] * sigma;
        const V wv = V::broadcast(w);
        const std::size_t kmax = cols < n - j ? cols : n - j;
        double* out = acc + j;
        std::size_t k = 0;
        for (; k + L <= kmax; k += L) (V::load(out + k) + wv * V::load(v + k)).store(out + k);
        for (; k < kmax; ++k) out[k] = out[k] + w * v[k];
    }
}

}  // namespace

}  // namespace movari
