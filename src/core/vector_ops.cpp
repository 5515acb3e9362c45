#include "core/vector_ops.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/frequency_screen.hpp"

namespace movari {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("dot: vector size mismatch.");
    }
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s = s + a[i] * b[i];
    }
    return s;
}

std::vector<double> subtract_vectors(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("subtract_vectors: size mismatch.");
    }
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        out[i] = a[i] - b[i];
    }
    return out;
}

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
    for (std::size_t j = 0; j < P && j < N; ++j) {
        const double w = u[j] * sigma;
        const std::size_t kmax = std::min(Q, N - j);
        double* out = acc + j;
        for (std::size_t k = 0; k < kmax; ++k) {
            out[k] = out[k] + w * v[k];
        }
        meter.add(kmax);
    }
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

namespace {

// Power re^2 + im^2 of the DFT bins k = 1 .. n/2 (at index k - 1) that are
// marked in wanted (every bin when it is empty; the others stay 0.0): bin k
// sums cos(theta) * x[j] and -x[j] * sin(theta), theta = j * omega_k, over j
// in increasing order, with omega_k = (2 pi * k) / n.
//
// Doubling k doubles omega_k exactly (scaling by two commutes with rounding),
// so theta of bin 2k at sample j is bit for bit theta of bin k at sample 2j.
// The bins are therefore visited in chains k, 2k, 4k, ... (k odd), and a bin
// whose predecessor in its chain was evaluated takes the cosines and sines of
// its first ceil(n/2) samples from it: a full scan saves a quarter of all
// evaluations while every value stays the math library's value for its theta.
std::vector<double> bin_powers(const std::vector<double>& x, const std::vector<unsigned char>& wanted,
                               Interrupt& interrupt) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    const std::size_t shared = (n + 1) / 2;  // samples j with 2j < n
    const double nd = static_cast<double>(n);
    std::vector<double> power = block_vector<double>("the bin powers", {half});
    std::vector<double> cs = block_vector<double>("the cosine table", {n});
    std::vector<double> sn = block_vector<double>("the sine table", {n});
    WorkMeter meter(interrupt);
    for (std::size_t first = 1; first <= half; first += 2) {
        bool previous = false;  // cs and sn hold the values of bin k / 2
        for (std::size_t k = first; k <= half; k *= 2) {
            if (!wanted.empty() && wanted[k - 1] == 0) {
                previous = false;
                continue;
            }
            const double omega = (kTwoPi * static_cast<double>(k)) / nd;
            const std::size_t copied = previous ? shared : 0;
            for (const auto [begin, end] : MeteredBlocks(copied, meter)) {
                for (std::size_t j = begin; j < end; ++j) {  // reads index 2j >= j before it is overwritten
                    cs[j] = cs[2 * j];
                    sn[j] = sn[2 * j];
                }
            }
            for (const auto [begin, end] : MeteredBlocks(n - copied, meter)) {
                for (std::size_t j = copied + begin; j < copied + end; ++j) {
                    const double theta = static_cast<double>(j) * omega;
                    cs[j] = std::cos(theta);
                    sn[j] = std::sin(theta);
                }
            }
            double re = 0.0;
            double im = 0.0;
            for (const auto [begin, end] : MeteredBlocks(n, meter)) {
                for (std::size_t j = begin; j < end; ++j) {
                    re = re + cs[j] * x[j];
                    im = im - x[j] * sn[j];
                }
            }
            power[k - 1] = re * re + im * im;
            previous = true;
        }
    }
    return power;
}

}  // namespace

// The screen proves every bin it leaves out strictly weaker than the
// strongest one, so the first strictly greatest power among the evaluated
// bins is the first strictly greatest of all; where it gives no proof, every
// bin is evaluated.
FrequencyEstimate dominant_frequency(const std::vector<double>& x, double fs, Interrupt& interrupt) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    const std::vector<unsigned char> wanted = strongest_bin_candidates(x, interrupt);
    const std::vector<double> power = bin_powers(x, wanted, interrupt);
    // Strictly greater in increasing k: ties keep the lowest bin, NaN never wins.
    FrequencyEstimate best{0.0, -1.0};
    for (std::size_t k = 1; k <= n / 2; ++k) {
        if ((wanted.empty() || wanted[k - 1] != 0) && power[k - 1] > best.power) {
            best = {(static_cast<double>(k) * fs) / static_cast<double>(n), power[k - 1]};
        }
    }
    return best;
}

}  // namespace movari
