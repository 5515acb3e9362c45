// The stages of the seasonal-trend-dispersion decomposition: the period, the
// level, dispersion and normalised pattern of every cycle, and the parts of
// every sample (trend = the cycle's level, season = the pattern in force times
// the cycle's dispersion, residual = (y - trend) - season).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

// The period of a non-empty series of n samples for a given period p:
// max(1, min(p, n)).
std::size_t given_period(std::int64_t p, std::size_t n);

// The period of a non-empty series from its strongest frequency bin, at most
// max(2, max_period_search); n itself below 4 samples.
std::size_t detected_period(const std::vector<double>& y, int max_period_search, Interrupt& interrupt);

struct CycleSettings {
    std::size_t period;  // at least 1
    double eps;          // dispersions not above it count as zero
    bool averaged;       // rebuild every cycle from the average pattern
};

// Where the per-sample parts go: five spans of the series' length.
struct CycleParts {
    std::span<double> trend;
    std::span<double> season;
    std::span<double> residual;
    std::span<double> dispersion;
    std::span<double> shape;  // the pattern in force at each sample
};

struct CycleSummary {
    std::size_t count = 0;
    bool incomplete = false;             // the last cycle is shorter than the period
    std::vector<double> average_shape;  // the period's average pattern when averaged, else empty
};

// Writes every element of the five parts of a non-empty series y; polls
// interrupt between blocks of samples.
CycleSummary cycle_parts(const std::vector<double>& y, const CycleSettings& settings, const CycleParts& out,
                         Interrupt& interrupt);

}  // namespace movari
