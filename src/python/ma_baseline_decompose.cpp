#include "python/ma_baseline_decompose.hpp"

#include <cstdint>

#include "decomp/moving_average.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/pending_signals.hpp"

namespace movari {

namespace {

py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, const py::object& season_period) {
    // The copy of the series is made in the residual's array, which the
    // kernel overwrites last: at large n each extra buffer costs as much as a
    // whole pass of the method (its pages are mapped on first touch).
    py::array_t<double> residual = copy_input_series_array(y);
    const std::int64_t w = effective_window(trend_window);
    const int period = season_period.is_none() ? 0 : cast_to_int(season_period);

    // The parts are computed straight into their result arrays; without a
    // period the season is zeros that NumPy allocates as such.
    const py::ssize_t n = residual.size();
    py::array_t<double> trend = new_float64_array({n});
    py::array_t<double> season = period > 0 ? new_float64_array({n}) : new_zero_float64_array(n);
    PendingSignals signals;
    const std::span<double> series = writable_span(residual);
    baseline_parts(series, {w, period > 0 ? static_cast<std::size_t>(period) : 0},
                   {writable_span(trend), writable_span(season), series}, signals);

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

    return result_dict({.trend = trend, .season = season, .residual = residual, .meta = meta});
}

}  // namespace

void register_ma_baseline_decompose(py::module_& m) {
    define(m, "ma_baseline_decompose", &ma_baseline_decompose,
           py::arg("y"), py::arg("trend_window"), py::arg("season_period") = py::none());
}

}  // namespace movari
