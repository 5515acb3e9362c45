#include "decomp/ma_baseline.hpp"

#include <algorithm>
#include <cstdint>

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
void box_trend(const double* y, std::int64_t n, std::int64_t w, double* trend) {
    if (w == 1) {
        std::copy(y, y + n, trend);
        return;
    }
    const std::int64_t h = (w - 1) / 2;
    const auto wd = static_cast<double>(w);
    double c_hi = 0.0;  // c[hi]
    double c_lo = 0.0;  // c[lo]
    std::int64_t hi = 0;
    std::int64_t lo = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t next_hi = std::min(i + h + 1, n);
        while (hi < next_hi) {
            c_hi = c_hi + y[hi++];
        }
        const std::int64_t next_lo = std::max(i - h, std::int64_t{0});
        while (lo < next_lo) {
            c_lo = c_lo + y[lo++];
        }
        trend[i] = (c_hi - c_lo) / wd;
    }
}

// Phase means of d = y - trend over period p, centred by their mean over the
// n samples (so phases that occur once more weigh more). Only min(p, n)
// phases can hold a sample, so only those are stored.
void phase_mean_season(const double* y, const double* trend, std::size_t n, std::size_t p, double* season) {
    const std::size_t phases = std::min(p, n);
    std::vector<double> mean_of_phase(phases, 0.0);
    std::vector<std::int64_t> count(phases, 0);
    for (std::size_t i = 0, r = 0; i < n; ++i) {
        mean_of_phase[r] += y[i] - trend[i];
        count[r] += 1;
        r = r + 1 == phases ? 0 : r + 1;
    }
    for (std::size_t r = 0; r < phases; ++r) {
        mean_of_phase[r] = mean_of_phase[r] / static_cast<double>(count[r]);  // every stored phase holds a sample
    }
    double total = 0.0;
    for (std::size_t i = 0, r = 0; i < n; ++i) {
        season[i] = mean_of_phase[r];
        total += mean_of_phase[r];
        r = r + 1 == phases ? 0 : r + 1;
    }
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        season[i] -= mean;
    }
}

}  // namespace

py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, const py::object& season_period) {
    const std::vector<double> series = copy_input_series(y);
    const std::size_t n = series.size();

    std::int64_t w = trend_window <= 0 ? 1 : trend_window;
    if (w % 2 == 0) {
        w += 1;
    }
    const int period = season_period.is_none() ? 0 : cast_to_int(season_period);

    // The three parts are computed straight into their result arrays: at
    // large n each extra buffer costs as much as a whole pass of the method.
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    py::array_t<double> trend_array = new_float64_array(shape);
    py::array_t<double> season_array = new_float64_array(shape);
    py::array_t<double> residual_array = new_float64_array(shape);
    double* trend = trend_array.mutable_unchecked<1>().mutable_data(0);
    double* season = season_array.mutable_unchecked<1>().mutable_data(0);
    double* residual = residual_array.mutable_unchecked<1>().mutable_data(0);

    box_trend(series.data(), static_cast<std::int64_t>(n), w, trend);
    if (period > 0) {
        phase_mean_season(series.data(), trend, n, static_cast<std::size_t>(period), season);
    } else {
        std::fill(season, season + n, 0.0);
    }
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = (series[i] - trend[i]) - season[i];
    }

    py::dict params;
    set_int_item(params, "trend_window", static_cast<int>(w));
    if (period > 0) {
        set_int_item(params, "season_period", period);
    } else {
        params["season_period"] = py::none();
    }
    py::dict meta;
    set_str_item(meta, "method", "MA_BASELINE_NATIVE");
    meta["params"] = params;

    py::dict result;
    result["trend"] = trend_array;
    result["season"] = season_array;
    result["residual"] = residual_array;
    result["meta"] = meta;
    return result;
}

}  // namespace movari
