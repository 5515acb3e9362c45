// The parts of the moving-average baseline decomposition: a centred box
// average of odd width over the zero-padded series as the trend, centred
// phase means of the detrended series as the season, and the residual
// (y - trend) - season at every sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/interrupt.hpp"

namespace movari {

// The odd width used for a requested one: 1 for a request of 0 or below, an
// even request plus one. 64-bit, so that no request overflows.
std::int64_t effective_window(int trend_window);

struct BaselineSettings {
    std::int64_t window;  // odd, at least 1
    std::size_t period;   // 0 for no season
};

// Where the parts go: three spans of the series' length.
struct BaselineParts {
    std::span<double> trend;
    std::span<double> season;
    std::span<double> residual;
};

// Writes every element of the trend and the residual of y, and with a period
// every element of the season; without one the season is not written (the
// caller passes zeros). y may be the memory of out.residual: the residual of
// a sample is written after the last read of that sample. Polls interrupt
// between blocks of samples.
void baseline_parts(std::span<const double> y, const BaselineSettings& settings, const BaselineParts& out,
                    Interrupt& interrupt);

}  // namespace movari
