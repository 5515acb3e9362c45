#include "subspace/svd_solvers.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "core/random.hpp"
#include "core/vector_ops.hpp"
#include "subspace/embedding.hpp"
#include "subspace/lane_kernels.hpp"
#include "subspace/subspace_lanes.hpp"
#include "subspace/subspace_error.hpp"

namespace movari {

template <>
const SubspaceKernels LaneTable<SubspaceKernels, 2>::table = subspace_kernels<Double2>;

namespace {

bool is_nan_or_infinite(double s) { return std::isnan(s) || std::fabs(s) > DBL_MAX; }

// Sign convention, then reconstruction of sigma * u * v^T by diagonal
// averaging, channel by channel, appended to out. u and v are left flipped
// so that the fast solver deflates with the flipped pair.
void accept_triplet(double sigma, std::vector<double>& u, std::vector<double>& v, SvdComponents& out,
                    WorkMeter& meter) {
    std::size_t p = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        // Strictly greater: the first largest entry wins, NaN never does.
        if (std::fabs(u[i]) > largest) {
            largest = std::fabs(u[i]);
            p = i;
        }
    }
    if (!u.empty() && u[p] < 0.0) {
        for (double& x : u) x = -x;
        for (double& x : v) x = -x;
    }

    const std::size_t N = out.length();
    const std::size_t C = out.channels();
    const std::size_t L = u.size() / C;
    double* component = out.append(sigma);
    for (std::size_t c = 0; c < C; ++c) {
        diagonal_average_channel(u.data() + c * L, L, v.data(), v.size(), sigma, N, c, C, component, meter);
    }
}

// ---- matrix-vector products of the power iteration ----
//
// Every entry keeps its own sum from 0.0 in increasing index order (the lane
// kernels run independent sums side by side), and the rows go to the kernels
// in blocks counted on the meter.

// u = W v after normalize_in_place(v), whose sum of squares is given, the
// division of v made by the first block's pass: u[r] sums W[r][k] * v[k]
// over k.
void normalize_multiply(const std::vector<double>& W, std::size_t rows, std::size_t cols, std::vector<double>& v,
                        double squares, std::vector<double>& u, WorkMeter& meter) {
    const SubspaceKernels& kernels = widest_lane_kernels<SubspaceKernels>();
    const double n = std::sqrt(squares);
    const bool divide = !(n <= kMachineEps);
    for_row_blocks(rows, cols, meter, [&](std::size_t begin, std::size_t count) {
        if (divide && begin == 0) {
            kernels.divide_multiply_rows(W.data(), count, cols, v.data(), n, u.data());
        } else {
            kernels.multiply_rows(W.data() + begin * cols, count, cols, v.data(), u.data() + begin);
        }
    });
}

// v = W^T u: v[k] sums W[r][k] * u[r] over r, the rows added into v in
// increasing r. Returns dot(v, v), summed by the last block's pass.
double multiply_transposed(const std::vector<double>& W, std::size_t rows, std::size_t cols,
                           const std::vector<double>& u, std::vector<double>& v, WorkMeter& meter) {
    const SubspaceKernels& kernels = widest_lane_kernels<SubspaceKernels>();
    std::fill(v.begin(), v.end(), 0.0);
    double squares = 0.0;
    for_row_blocks(rows, cols, meter, [&](std::size_t begin, std::size_t count) {
        const double* block = W.data() + begin * cols;
        if (begin + count == rows) {
            squares = kernels.add_transposed_squares(block, count, cols, u.data() + begin, v.data());
        } else {
            kernels.add_transposed_rows(block, count, cols, u.data() + begin, v.data());
        }
    });
    return squares;
}

// W[r][k] -= v[k] * (u[r] * sigma), row by row.
void deflate(std::vector<double>& W, std::size_t rows, std::size_t cols, const std::vector<double>& u,
             const std::vector<double>& v, double sigma, WorkMeter& meter) {
    const SubspaceKernels& kernels = widest_lane_kernels<SubspaceKernels>();
    for_row_blocks(rows, cols, meter, [&](std::size_t begin, std::size_t count) {
        kernels.deflate_rows(W.data() + begin * cols, count, cols, u.data() + begin, v.data(), sigma);
    });
}

}  // namespace

double* SvdComponents::append(double sigma) {
    double* first = resize_blocks(count() + 1);
    singular_values_.push_back(sigma);
    return first + (count() - 1) * block_size();
}

double* VectorSvdComponents::resize_blocks(std::size_t count) {
    values_.resize(block_count<double>("the components", {count, length(), channels()}));
    return values_.data();
}

void normalize_in_place(std::vector<double>& x) {
    const double n = std::sqrt(dot(x, x));
    if (n <= kMachineEps) {
        return;
    }
    for (double& e : x) e = e / n;
}

void exact_svd_components(ThinSvd& svd, std::vector<double>&& X, std::size_t rows, std::size_t cols, std::size_t J,
                          Interrupt& interrupt, SvdComponents& out) {
    std::vector<double> u(rows);
    std::vector<double> v(cols);

    const ThinSvdFactors f = svd.factor(std::move(X), rows, cols);
    const std::size_t m = std::min(J, f.s.size());
    // The views index without bounds checks: refuse factors too small for
    // the triplets read from them rather than read past their ends.
    if (f.u.rows < rows || f.u.cols < m || f.vt.rows < m || f.vt.cols < cols) {
        throw SubspaceError(SubspaceFailure::mismatched_factors);
    }
    WorkMeter meter(interrupt);
    for (std::size_t i = 0; i < m; ++i) {
        const double s = f.s[i];
        if (is_nan_or_infinite(s) || s <= kExactSingularFloor) {
            continue;
        }
        for (std::size_t r = 0; r < rows; ++r) u[r] = f.u(r, i);
        for (std::size_t k = 0; k < cols; ++k) v[k] = f.vt(i, k);
        accept_triplet(s, u, v, out, meter);
    }
}

void power_iteration_components(std::vector<double>&& X, std::size_t rows, std::size_t cols, std::size_t J,
                                int power_iterations, std::uint32_t seed, Interrupt& interrupt, SvdComponents& out) {
    std::vector<double> W = std::move(X);
    SeededRandom random(seed);
    const int T = std::max(2, power_iterations);
    std::vector<double> u(rows);
    std::vector<double> v(cols);
    std::vector<double> w(rows);
    WorkMeter meter(interrupt);

    for (std::size_t i = 0; i < J; ++i) {
        // The normal cache is kept across triplets: for odd cols the spare
        // of one start vector is entry 0 of the next.
        for (double& e : v) e = random.standard_normal();
        double squares = dot(v, v);
        for (int t = 0; t < T; ++t) {
            normalize_multiply(W, rows, cols, v, squares, u, meter);
            normalize_in_place(u);
            squares = multiply_transposed(W, rows, cols, u, v, meter);
        }
        normalize_multiply(W, rows, cols, v, squares, w, meter);
        const double sigma = dot(u, w);
        if (is_nan_or_infinite(sigma) || std::fabs(sigma) <= kPowerSingularFloor) {
            break;
        }
        accept_triplet(sigma, u, v, out, meter);
        // After the last triplet the deflated matrix is never read again.
        if (i + 1 < J) {
            deflate(W, rows, cols, u, v, sigma, meter);
        }
    }
}

const char* solver_label(const std::string& speed_mode) {
    return speed_mode == "fast" ? "power-iteration" : "numpy-svd";
}

}  // namespace movari
