#include "decomp/moving_average.hpp"

#include <algorithm>
#include <vector>

#include "core/interrupt.hpp"
#include "core/lane_tables.hpp"
#include "core/lanes.hpp"
#include "decomp/moving_average_lanes.hpp"

namespace movari {

template <>
const MovingAverageKernels LaneTable<MovingAverageKernels, 2>::table = moving_average_kernels<Double2>;

namespace {

// Samples per block of the trend pass: its prefix sums and differences stay
// in the first-level cache between the steps of the block.
constexpr std::size_t kBlock = 512;

// Phases a lane group spans beyond its first (the widest lanes hold four).
constexpr std::size_t kLaneSpan = 3;

// The prefix sums c[hi] and c[lo] of the centred box average of width w over
// the zero-padded series, for trend[i] = (c[hi] - c[lo]) / w with
// hi = min(i + h + 1, n), lo = max(i - h, 0) and c[k] = y[0] + ... + y[k-1]
// accumulated left to right. hi and lo only move forward, so c[hi] and c[lo]
// are carried as two running sums, each built by exactly the additions that
// build the prefix sum it stands for. Bounds are 64-bit, so no window or
// length can overflow them.
class BoxSums {
public:
    BoxSums(std::span<const double> y, std::int64_t w)
        : y_(y.data()),
          n_(static_cast<std::int64_t>(y.size())),
          h_((w - 1) / 2),
          middle_begin_(std::min(h_ + 1, n_)),
          middle_end_(std::max(middle_begin_, n_ - h_)) {}

    // c[hi] and c[lo] of the samples [first, last), in order, into hi and lo.
    void fill(std::int64_t first, std::int64_t last, double* hi, double* lo) {
        std::int64_t i = first;
        for (const std::int64_t head_end = std::min(last, middle_begin_); i < head_end; ++i) {
            clamped(i, hi++, lo++);
        }
        // Between the first h + 1 and the last h samples neither bound is
        // clamped: each step adds exactly y[i + h] to c[hi] and y[i - h - 1]
        // to c[lo], the same additions in the same order.
        const std::int64_t middle_end = std::min(last, middle_end_);
        if (i < middle_end) {
            for (; i < middle_end; ++i) {
                c_hi_ = c_hi_ + y_[i + h_];
                c_lo_ = c_lo_ + y_[i - h_ - 1];
                *hi++ = c_hi_;
                *lo++ = c_lo_;
            }
            hi_ = i + h_;
            lo_ = i - h_ - 1;
        }
        for (; i < last; ++i) {
            clamped(i, hi++, lo++);
        }
    }

private:
    // Sample i by the definition, whatever the bounds do.
    void clamped(std::int64_t i, double* hi, double* lo) {
        for (const std::int64_t next_hi = std::min(i + h_ + 1, n_); hi_ < next_hi;) {
            c_hi_ = c_hi_ + y_[hi_++];
        }
        for (const std::int64_t next_lo = std::max(i - h_, std::int64_t{0}); lo_ < next_lo;) {
            c_lo_ = c_lo_ + y_[lo_++];
        }
        *hi = c_hi_;
        *lo = c_lo_;
    }

    const double* y_;
    std::int64_t n_;
    std::int64_t h_;
    std::int64_t middle_begin_;
    std::int64_t middle_end_;
    double c_hi_ = 0.0;  // c[hi]
    double c_lo_ = 0.0;  // c[lo]
    std::int64_t hi_ = 0;
    std::int64_t lo_ = 0;
};

// The trend, and with phases > 0 the sums of d = y - trend by phase i mod
// phases (each phase's sum from 0.0 in sample order), in one pass over the
// series: block by block the prefix sums, their quotients, the differences
// and the phase sums.
void trend_and_phase_sums(std::span<const double> y, std::int64_t w, std::span<double> trend, std::size_t phases,
                          std::vector<double>& sums, WorkMeter& meter) {
    const MovingAverageKernels& lanes = widest_lane_kernels<MovingAverageKernels>();
    BoxSums box(y, w);
    const auto wd = static_cast<double>(w);
    double hi[kBlock];
    double lo[kBlock];
    double d[kBlock];
    std::size_t r = 0;
    for (const auto [begin, end] : MeteredBlocks(y.size(), meter)) {
        for (std::size_t b = begin; b < end; b += kBlock) {
            const std::size_t count = std::min(kBlock, end - b);
            if (w == 1) {
                std::copy(y.begin() + static_cast<std::ptrdiff_t>(b),
                          y.begin() + static_cast<std::ptrdiff_t>(b + count),
                          trend.begin() + static_cast<std::ptrdiff_t>(b));
            } else {
                box.fill(static_cast<std::int64_t>(b), static_cast<std::int64_t>(b + count), hi, lo);
                lanes.box_quotients(hi, lo, wd, trend.data() + b, count);
            }
            if (phases == 0) {
                continue;
            }
            lanes.differences(y.data() + b, trend.data() + b, d, count);
            // Phase by phase, each phase's samples of the block in order: its
            // sum stays in a register, also when the phases are few.
            for (std::size_t j = 0; j < std::min(phases, count); ++j) {
                const std::size_t q = r + j < phases ? r + j : r + j - phases;
                double sum = sums[q];
                for (std::size_t k = j; k < count; k += phases) {
                    sum = sum + d[k];
                }
                sums[q] = sum;
            }
            r = (r + count) % phases;
        }
    }
}

// The centred phase means of d = y - trend by phase i mod phases
// (phases = min(p, n): only those can hold a sample), from their sums, for
// phase q and, repeating phase q - phases, up to phases + kLaneSpan - 1: the
// means, less their mean over the n samples (so phases that occur once more
// weigh more), summed in sample order.
std::vector<double> centred_phase_means(const std::vector<double>& sums, std::size_t n, WorkMeter& meter) {
    const std::size_t phases = sums.size();
    std::vector<double> means(phases);
    for (std::size_t q = 0; q < phases; ++q) {
        // Phase q holds the samples q, q + phases, ...: at least one.
        const std::size_t count = n / phases + (q < n % phases ? 1 : 0);
        means[q] = sums[q] / static_cast<double>(count);
    }
    double total = 0.0;
    std::size_t r = 0;
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        for (std::size_t i = begin; i < end; ++i) {
            total += means[r];
            r = r + 1 == phases ? 0 : r + 1;
        }
    }
    const double mean = total / static_cast<double>(n);
    std::vector<double> table(phases + kLaneSpan);
    for (std::size_t q = 0; q < table.size(); ++q) {
        table[q] = means[q % phases] - mean;
    }
    return table;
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
    const MovingAverageKernels& lanes = widest_lane_kernels<MovingAverageKernels>();
    WorkMeter meter(interrupt);
    const std::size_t n = y.size();
    const std::size_t phases = std::min(settings.period, n);
    std::vector<double> sums(phases, 0.0);
    trend_and_phase_sums(y, settings.window, out.trend, phases, sums, meter);
    if (phases == 0) {
        // residual = (y - trend) - 0.0, which is y - trend in every bit.
        for (const auto [begin, end] : MeteredBlocks(n, meter)) {
            lanes.differences(y.data() + begin, out.trend.data() + begin, out.residual.data() + begin, end - begin);
        }
        return;
    }
    const std::vector<double> table = centred_phase_means(sums, n, meter);
    for (const auto [begin, end] : MeteredBlocks(n, meter)) {
        lanes.season_and_residual(y.data() + begin, out.trend.data() + begin, table.data(), phases, begin % phases,
                                  out.season.data() + begin, out.residual.data() + begin, end - begin);
    }
}

}  // namespace movari
