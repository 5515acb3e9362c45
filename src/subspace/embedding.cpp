#include "subspace/embedding.hpp"

#include <algorithm>

#include "core/buffers.hpp"
#include "subspace/lane_kernels.hpp"

namespace movari {

std::vector<double> hankel_embed(const std::vector<double>& y, std::size_t L, Interrupt& interrupt) {
    const std::size_t K = y.size() - L + 1;
    std::vector<double> X = series_with_capacity("the trajectory matrix", {L, K});
    WorkMeter meter(interrupt);
    for (std::size_t l = 0; l < L; ++l) {
        X.insert(X.end(), y.begin() + static_cast<std::ptrdiff_t>(l), y.begin() + static_cast<std::ptrdiff_t>(l + K));
        meter.add(K);
    }
    return X;
}

std::vector<double> hankel_embed_channels(const std::vector<double>& panel, std::size_t N, std::size_t C,
                                          std::size_t L, Interrupt& interrupt) {
    const std::size_t K = N - L + 1;
    std::vector<double> X = series_with_capacity("the trajectory matrix", {C * L, K});
    // Each channel is gathered once into a contiguous series; its rows are
    // then plain copies, as in hankel_embed.
    std::vector<double> channel(N);
    WorkMeter meter(interrupt);
    for (std::size_t c = 0; c < C; ++c) {
        for (std::size_t t = 0; t < N; ++t) {
            channel[t] = panel[t * C + c];
        }
        for (std::size_t l = 0; l < L; ++l) {
            X.insert(X.end(), channel.begin() + static_cast<std::ptrdiff_t>(l),
                     channel.begin() + static_cast<std::ptrdiff_t>(l + K));
            meter.add(K);
        }
    }
    return X;
}

namespace {

// Anti-diagonal sums of sigma * u * v^T into acc (N zeros on entry), then
// division by the number of terms. For a fixed position the terms arrive in
// increasing j, each formed as (u[j] * sigma) * v[k].
void accumulate_anti_diagonals(const double* u, std::size_t P, const double* v, std::size_t Q, double sigma,
                               std::size_t N, double* acc, WorkMeter& meter) {
    const SubspaceKernels& kernels = widest_lane_kernels<SubspaceKernels>();
    for_row_blocks(std::min(P, N), Q, meter, [&](std::size_t begin, std::size_t count) {
        kernels.add_anti_diagonals(u + begin, count, v, Q, sigma, acc + begin, N - begin);
    });
}

// Number of pairs (j, k), j < P, k < Q, with j + k = t: the count the
// element-wise tally of 1.0 per pair would reach, exactly.
double anti_diagonal_count(std::size_t t, std::size_t P, std::size_t Q) {
    if (P == 0 || Q == 0 || t > P + Q - 2) {
        return 0.0;
    }
    const std::size_t lo = t + 1 > Q ? t + 1 - Q : 0;
    const std::size_t hi = std::min(t, P - 1);
    return static_cast<double>(hi - lo + 1);
}

}  // namespace

std::vector<double> diagonal_average(const double* u, std::size_t P, const double* v, std::size_t Q, double sigma,
                                     std::size_t N, WorkMeter& meter) {
    std::vector<double> acc(N, 0.0);
    accumulate_anti_diagonals(u, P, v, Q, sigma, N, acc.data(), meter);
    for (std::size_t t = 0; t < N; ++t) {
        const double cnt = anti_diagonal_count(t, P, Q);
        if (cnt > 0.0) {
            acc[t] = acc[t] / cnt;
        }
    }
    return acc;
}

void diagonal_average_channel(const double* u, std::size_t P, const double* v, std::size_t Q, double sigma,
                              std::size_t N, std::size_t c, std::size_t C, double* panel, WorkMeter& meter) {
    const std::vector<double> avg = diagonal_average(u, P, v, Q, sigma, N, meter);
    for (std::size_t t = 0; t < N; ++t) {
        panel[t * C + c] = avg[t];
    }
}

}  // namespace movari
