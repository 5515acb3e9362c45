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
        for (const auto [begin, end] : MeteredBlocks(y.size(), meter)) {
            std::copy(y.begin() + static_cast<std::ptrdiff_t>(begin), y.begin() + static_cast<std::ptrdiff_t>(end),
                      trend.begin() + static_cast<std::ptrdiff_t>(begin));
        }
        return;
    }
    const auto n = static_cast<std::int64_t>(y.size());
    const std::int64_t h = (w - 1) / 2;
    const auto wd = static_cast<double>(w);
    double c_hi = 0.0;  // c[hi]
    double c_lo = 0.0;  // c[lo]
    std::int64_t hi = 0;
    std::int64_t lo = 0;
    // Samples [first, last) by the definition, whatever the bounds do.
    const auto clamped = [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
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
    };
    // Between the first h + 1 and the last h samples neither bound is
    // clamped: each step adds exactly y[i + h] to c[hi] and y[i - h - 1] to
    // c[lo], the same additions in the same order.
    const std::int64_t middle_begin = std::min(h + 1, n);
    const std::int64_t middle_end = std::max(middle_begin, n - h);
    for (const auto [begin, end] : MeteredBlocks(static_cast<std::size_t>(middle_begin), meter)) {
        clamped(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
    }
    for (const auto [begin, end] : MeteredBlocks(static_cast<std::size_t>(middle_end - middle_begin), meter)) {
        const std::int64_t first = middle_begin + static_cast<std::int64_t>(begin);
        const std::int64_t last = middle_begin + static_cast<std::int64_t>(end);
        for (std::int64_t i = first; i < last; ++i) {
            c_hi = c_hi + y[static_cast<std::size_t>(i + h)];
            c_lo = c_lo + y[static_cast<std::size_t>(i - h - 1)];
            trend[static_cast<std::size_t>(i)] = (c_hi - c_lo) / wd;
        }
    }
    hi = std::min(middle_end + h, n);
    lo = std::max(middle_end - h - 1, std::int64_t{0});
    for (const auto [begin, end] : MeteredBlocks(static_cast<std::size_t>(n - middle_end), meter)) {
        clamped(middle_end + static_cast<std::int64_t>(begin), middle_end + static_cast<std::int64_t>(end));
    }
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
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            mean_of_phase[r] += y[i] - trend[i];
            count[r] += 1;
            r = r + 1 == phases ? 0 : r + 1;
        }
    }
    for (const auto [begin, end] : MeteredBlocks(phases, meter)) {
        for (std::size_t q = begin; q < end; ++q) {
            mean_of_phase[q] = mean_of_phase[q] / static_cast<double>(count[q]);  // every stored phase holds a sample
        }
    }
    double total = 0.0;
    r = 0;
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            season[i] = mean_of_phase[r];
            total += mean_of_phase[r];
            r = r + 1 == phases ? 0 : r + 1;
        }
    }
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            season[i] -= mean;
        }
    }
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
        for (const auto [begin, end] : MeteredBlocks(y.size(), meter)) {
            std::fill(out.season.begin() + static_cast<std::ptrdiff_t>(begin),
                      out.season.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
        }
    }
    for (const auto [begin, end] : MeteredBlocks(y.size(), meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            out.residual[i] = (y[i] - out.trend[i]) - out.season[i];
        }
    }
}

}  // namespace movari
