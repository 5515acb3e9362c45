#include "decomp/moving_average.hpp"

#include <algorithm>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

namespace {

// Centred box average of width w over the zero-padded series: the divisor is
// always w, also where the window is cut off by an end of the series.
//
// trend[i] = (c[hi] - c[lo]) / w with hi = min(i + h + 1, n), lo = max(i - h, 0)
// and the prefix sums c[k] = y[0] + ... + y[k-1] accumulated left to right.
// hi and lo only move forward, so c[hi] and c[lo] are carried as two running
// sums, each built by exactly the additions that build the prefix sum it
// stands for. Bounds are 64-bit, so no window or length can overflow them.
void box_trend(std::span<const double> y, std::int64_t w, std::span<double> trend, WorkMeter& meter) {
    if (w == 1) {
        in_metered_blocks(y.size(), meter, [&](std::size_t begin, std::size_t end) {
            std::copy(y.begin() + static_cast<std::ptrdiff_t>(begin), y.begin() + static_cast<std::ptrdiff_t>(end),
                      trend.begin() + static_cast<std::ptrdiff_t>(begin));
        });
        return;
    }
    const auto n = static_cast<std::int64_t>(y.size());
    const std::int64_t h = (w - 1) / 2;
    const auto wd = static_cast<double>(w);
    double c_hi = 0.0;  // c[hi]
    double c_lo = 0.0;  // c[lo]
    std::int64_t hi = 0;
    std::int64_t lo = 0;
    in_metered_blocks(y.size(), meter, [&](std::size_t begin, std::size_t end) {
        for (auto i = static_cast<std::int64_t>(begin); i < static_cast<std::int64_t>(end); ++i) {
            const std::int64_t next_hi = std::min(i + h + 1, n);
            while (hi < next_hi) {
                c_hi = c_hi + y[static_cast<std::size_t>(hi++)];
            }
            const std::int64_t next_lo = std::max(i - h, std::int64_t{0});
            while (lo < next_lo) {
                c_lo = c_lo + y[static_cast<std::size_t>(lo++)];
            }
            trend[static_cast<std::size_t>(i)] = (c_hi - c_lo) / wd;
        }
    });
}

// Phase means of d = y - trend over period p, centred by their mean over the
// n samples (so phases that occur once more weigh more). Only min(p, n)
// phases can hold a sample, so only those are stored.
void phase_mean_season(std::span<const double> y, std::span<const double> trend, std::size_t p,
                       std::span<double> season, WorkMeter& meter) {
    const std::size_t n = y.size();
    const std::size_t phases = std::min(p, n);
    std::vector<double> mean_of_phase(phases, 0.0);
    std::vector<std::int64_t> count(phases, 0);
    std::size_t r = 0;
    in_metered_blocks(n, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            mean_of_phase[r] += y[i] - trend[i];
            count[r] += 1;
            r = r + 1 == phases ? 0 : r + 1;
        }
    });
    in_metered_blocks(phases, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t q = begin; q < end; ++q) {
            mean_of_phase[q] = mean_of_phase[q] / static_cast<double>(count[q]);  // every stored phase holds a sample
        }
    });
    double total = 0.0;
    r = 0;
    in_metered_blocks(n, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            season[i] = mean_of_phase[r];
            total += mean_of_phase[r];
            r = r + 1 == phases ? 0 : r + 1;
        }
    });
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    in_metered_blocks(n, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            season[i] -= mean;
        }
    });
}

}  // namespace

std::int64_t effective_window(int trend_window) {
    std::int64_t w = trend_window <= 0 ? 1 : trend_window;
    if (w % 2 == 0) {
        w += 1;
    }
    return w;
}

void baseline_parts(std::span<const double> y, const BaselineSettings& settings, const BaselineParts& out,
                    Interrupt& interrupt) {
    WorkMeter meter(interrupt);
    box_trend(y, settings.window, out.trend, meter);
    if (settings.period > 0) {
        phase_mean_season(y, out.trend, settings.period, out.season, meter);
    } else {
        in_metered_blocks(y.size(), meter, [&](std::size_t begin, std::size_t end) {
            std::fill(out.season.begin() + static_cast<std::ptrdiff_t>(begin),
                      out.season.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
        });
    }
    in_metered_blocks(y.size(), meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            out.residual[i] = (y[i] - out.trend[i]) - out.season[i];
        }
    });
}

}  // namespace movari
