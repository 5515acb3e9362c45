#include "python/ma_baseline_decompose.hpp"

#include <cstdint>

#include "decomp/moving_average.hpp"
#include "python/pending_signals.hpp"

namespace movari {

py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, const py::object& season_period) {
    const std::vector<double> series = copy_input_series(y);
    const std::int64_t w = effective_window(trend_window);
    const int period = season_period.is_none() ? 0 : cast_to_int(season_period);

    // The three parts are computed straight into their result arrays: at
    // large n each extra buffer costs as much as a whole pass of the method.
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(series.size())};
    py::array_t<double> trend = new_float64_array(shape);
    py::array_t<double> season = new_float64_array(shape);
    py::array_t<double> residual = new_float64_array(shape);
    PendingSignals signals;
    baseline_parts(series, {w, period > 0 ? static_cast<std::size_t>(period) : 0},
                   {writable_span(trend), writable_span(season), writable_span(residual)}, signals);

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
    result["trend"] = trend;
    result["season"] = season;
    result["residual"] = residual;
    result["meta"] = meta;
    return result;
}

}  // namespace movari
