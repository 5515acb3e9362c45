#include "decomp/ma_baseline.hpp"

#include <algorithm>
#include <cstdint>

namespace movari {

namespace {

// Centred box average of width w over the zero-padded series: the divisor is
// always w, also where the window is cut off by an end of the series. The
// bounds are formed in 64 bits so that no window or length can overflow them.
std::vector<double> box_trend(const std::vector<double>& y, std::int64_t w) {
    const auto n = static_cast<std::int64_t>(y.size());
    if (w == 1) {
        return y;
    }
    std::vector<double> c(y.size() + 1);
    c[0] = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        c[k + 1] = c[k] + y[k];
    }
    const std::int64_t h = (w - 1) / 2;
    const auto wd = static_cast<double>(w);
    std::vector<double> trend(y.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t hi = std::min(i + h + 1, n);
        const std::int64_t lo = std::max(i - h, std::int64_t{0});
        trend[static_cast<std::size_t>(i)] = (c[static_cast<std::size_t>(hi)] - c[static_cast<std::size_t>(lo)]) / wd;
    }
    return trend;
}

// Phase means of the detrended series d over period p, centred by their mean
// over the n samples. Only min(p, n) phases can hold a sample, so only those
// are stored.
std::vector<double> phase_mean_season(const std::vector<double>& d, std::size_t p) {
    const std::size_t n = d.size();
    const std::size_t phases = std::min(p, n);
    std::vector<double> sum(phases, 0.0);
    std::vector<std::int64_t> count(phases, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = i % p;
        sum[r] += d[i];
        count[r] += 1;
    }
    std::vector<double> season(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = i % p;
        if (count[r] > 0) {
            season[i] = sum[r] / static_cast<double>(count[r]);
        }
    }
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        total += season[i];
    }
    const double mean = n == 0 ? 0.0 : total / static_cast<double>(n);
    for (double& s : season) {
        s -= mean;
    }
    return season;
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

    const std::vector<double> trend = box_trend(series, w);
    std::vector<double> season;
    if (period > 0) {
        std::vector<double> detrended(n);
        for (std::size_t i = 0; i < n; ++i) {
            detrended[i] = series[i] - trend[i];
        }
        season = phase_mean_season(detrended, static_cast<std::size_t>(period));
    } else {
        season.assign(n, 0.0);
    }
    std::vector<double> residual(n);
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
    result["trend"] = series_to_array(trend);
    result["season"] = series_to_array(season);
    result["residual"] = series_to_array(residual);
    result["meta"] = meta;
    return result;
}

}  // namespace movari
