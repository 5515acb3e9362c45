#include "decomp/cycles.hpp"

#include <algorithm>
#include <cmath>

#include "transforms/dominant_frequency.hpp"

namespace movari {

namespace {

// Frequencies up to this count as no frequency: the period falls back to n / 4.
constexpr double kLowestFrequency = 1e-12;

// Level, dispersion and flatness of every cycle [s, min(s + P, n)), one entry
// per cycle. The normalised pattern of a sample is recomputed from these where
// it is needed, always as (y[i] - level) / dispersion, so every use sees the
// same value without a per-sample workspace.
struct Cycles {
    std::size_t n;
    std::size_t P;
    std::vector<double> level;
    std::vector<double> dispersion;        // 0.0 for a flat cycle
    std::vector<unsigned char> patterned;  // dispersion above eps

    std::size_t count() const { return level.size(); }
    std::size_t start(std::size_t c) const { return c * P; }
    std::size_t length(std::size_t c) const { return std::min(P, n - c * P); }

    double pattern(const std::vector<double>& y, std::size_t c, std::size_t i) const {
        return patterned[c] ? (y[i] - level[c]) / dispersion[c] : 0.0;
    }
};

// Level and dispersion of the L cycles c .. c + L - 1, all of length len.
// Each sum runs left to right within its own cycle; interleaving independent
// cycles only hides the latency of those sums.
template <std::size_t L>
void measure_group(const std::vector<double>& y, std::size_t c, std::size_t len, double eps, Cycles& cy,
                   WorkMeter& meter) {
    const double* x = y.data() + cy.start(c);
    double sum[L] = {};
    double ss[L] = {};
    double m[L];
    for (const auto [begin, end] : MeteredBlocks(len, meter)) {
        for (std::size_t j = begin; j < end; ++j) {
            for (std::size_t l = 0; l < L; ++l) {
                sum[l] = sum[l] + x[l * len + j];
            }
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        m[l] = sum[l] / static_cast<double>(len);
    }
    for (const auto [begin, end] : MeteredBlocks(len, meter)) {
        for (std::size_t j = begin; j < end; ++j) {
            for (std::size_t l = 0; l < L; ++l) {
                const double dev = x[l * len + j] - m[l];
                ss[l] = ss[l] + dev * dev;
            }
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        // The dispersion is the root of the sum of squares, divided by nothing.
        const double d = std::sqrt(ss[l]);
        cy.level[c + l] = m[l];
        cy.patterned[c + l] = d > eps;  // a negative eps lets a flat cycle divide 0 by 0
        cy.dispersion[c + l] = cy.patterned[c + l] ? d : 0.0;
    }
}

Cycles measure_cycles(const std::vector<double>& y, std::size_t P, double eps, WorkMeter& meter) {
    const std::size_t n = y.size();
    const std::size_t count = n / P + (n % P != 0 ? 1 : 0);
    Cycles cy{n, P, std::vector<double>(count), std::vector<double>(count), std::vector<unsigned char>(count)};
    constexpr std::size_t lanes = 4;
    const std::size_t full = n / P;
    std::size_t c = 0;
    for (; c + lanes <= full; c += lanes) {
        measure_group<lanes>(y, c, P, eps, cy, meter);
    }
    for (; c < count; ++c) {
        measure_group<1>(y, c, cy.length(c), eps, cy, meter);
    }
    return cy;
}

// Position-wise mean of the cycles' patterns. Every cycle counts, flat ones
// with their zero pattern; a shorter last cycle only at its first positions.
// Each position adds its terms in cycle order.
std::vector<double> average_pattern(const std::vector<double>& y, const Cycles& cy, WorkMeter& meter) {
    std::vector<double> avg(cy.P, 0.0);
    std::vector<double> count(cy.P, 0.0);
    for (std::size_t c = 0; c < cy.count(); ++c) {
        const std::size_t s = cy.start(c);
        for (const auto [begin, end] : MeteredBlocks(cy.length(c), meter)) {
            for (std::size_t j = begin; j < end; ++j) {
                avg[j] = avg[j] + cy.pattern(y, c, s + j);
                count[j] = count[j] + 1.0;
            }
        }
    }
    for (const auto [begin, end] : MeteredBlocks(cy.P, meter)) {
        for (std::size_t j = begin; j < end; ++j) {
            if (count[j] > 0.0) {
                avg[j] = avg[j] / count[j];
            }
        }
    }
    return avg;
}

// Every sample of every cycle, in one pass: the level, the dispersion, the
// pattern in force (avg, or the cycle's own where avg is null), the season as
// that pattern times the dispersion, and the residual (y - level) - season.
void fill_samples(const std::vector<double>& y, const Cycles& cy, const std::vector<double>* avg,
                  const CycleParts& out, WorkMeter& meter) {
    for (std::size_t c = 0; c < cy.count(); ++c) {
        const std::size_t s = cy.start(c);
        const double m = cy.level[c];
        const double d = cy.dispersion[c];
        for (const auto [begin, end] : MeteredBlocks(cy.length(c), meter)) {
            for (std::size_t j = begin; j < end; ++j) {
                const std::size_t i = s + j;
                const double z = avg != nullptr ? (*avg)[j] : cy.pattern(y, c, i);
                const double season = z * d;
                out.trend[i] = m;
                out.season[i] = season;
                out.residual[i] = (y[i] - m) - season;
                out.dispersion[i] = d;
                out.shape[i] = z;
            }
        }
    }
}

}  // namespace

std::size_t given_period(std::int64_t p, std::size_t n) {
    return static_cast<std::size_t>(std::max(std::int64_t{1}, std::min(p, static_cast<std::int64_t>(n))));
}

// The bounds are taken in 64 bits: the result is at most max(2, max_period_search).
std::size_t detected_period(const std::vector<double>& y, int max_period_search, Interrupt& interrupt) {
    const std::size_t n = y.size();
    if (n < 4) {
        return n;
    }
    const double f = dominant_frequency(y, 1.0, interrupt).frequency;
    // A frequency above the threshold is k / n with k >= 1, so 1 / f <= n and
    // its rounding fits in 64 bits.
    const std::int64_t candidate = f > kLowestFrequency ? static_cast<std::int64_t>(std::llround(1.0 / f))
                                                        : static_cast<std::int64_t>(n / 4);
    const std::int64_t p = std::min({candidate, std::int64_t{max_period_search}, static_cast<std::int64_t>(n)});
    return static_cast<std::size_t>(std::max(std::int64_t{2}, p));
}

CycleSummary cycle_parts(const std::vector<double>& y, const CycleSettings& settings, const CycleParts& out,
                         Interrupt& interrupt) {
    WorkMeter meter(interrupt);
    const Cycles cycles = measure_cycles(y, settings.period, settings.eps, meter);
    CycleSummary summary;
    summary.count = cycles.count();
    summary.incomplete = y.size() % settings.period != 0;
    if (settings.averaged) {
        summary.average_shape = average_pattern(y, cycles, meter);
    }
    fill_samples(y, cycles, settings.averaged ? &summary.average_shape : nullptr, out, meter);
    return summary;
}

}  // namespace movari
