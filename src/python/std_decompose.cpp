#include "python/std_decompose.hpp"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "decomp/cycles.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/pending_signals.hpp"

namespace movari {

namespace {

// The variant upper-cased byte by byte; only the exact texts "STD" and "STDR"
// are accepted.
std::string checked_variant(const std::string& variant) {
    std::string v = variant;
    for (char& ch : v) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (v != "STD" && v != "STDR") {
        throw std::invalid_argument("STD native kernel variant must be 'STD' or 'STDR'.");
    }
    return v;
}

py::dict std_decompose(const Float64Array& y, py::object period, const std::string& variant, int max_period_search,
                       double eps) {
    const std::vector<double> series = copy_input_series(y);
    const std::size_t n = series.size();
    const std::string label = checked_variant(variant);

    std::size_t P = 0;
    PendingSignals signals;
    if (!period.is_none()) {
        const int p = cast_to_int(period);
        if (n > 0) {
            P = given_period(p, n);
        }
    } else if (n > 0) {
        P = detected_period(series, max_period_search, signals);
    }

    // The five parts are computed straight into their result arrays, so a
    // long series costs no work vector beside them.
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    py::array_t<double> trend = new_float64_array(shape);
    py::array_t<double> season = new_float64_array(shape);
    py::array_t<double> residual = new_float64_array(shape);
    py::array_t<double> dispersion = new_float64_array(shape);
    py::array_t<double> seasonal_shape = new_float64_array(shape);
    CycleSummary cycles;  // an empty series has no cycle and no average shape
    if (n > 0) {
        cycles = cycle_parts(series, {P, eps, label == "STDR"},
                             {writable_span(trend), writable_span(season), writable_span(residual),
                              writable_span(dispersion), writable_span(seasonal_shape)},
                             signals);
    }

    py::dict components;
    if (!cycles.average_shape.empty()) {
        components["average_seasonal_shape"] = series_to_array(cycles.average_shape);
    }
    components["dispersion"] = dispersion;
    components["seasonal_shape"] = seasonal_shape;

    py::dict meta;
    set_str_item(meta, "method", (label + "_NATIVE").c_str());
    set_int_item(meta, "period", static_cast<int>(P));   // P <= max(2, the caller's 32-bit period or bound)
    meta["n_cycles"] = py::int_(cycles.count);           // above 32 bits only for more than 2^31 samples
    meta["incomplete_cycle"] = py::bool_(cycles.incomplete);

    return result_dict(
        {.trend = trend, .season = season, .residual = residual, .components = components, .meta = meta});
}

}  // namespace

void register_std_decompose(py::module_& m) {
    define(m, "std_decompose", &std_decompose,
           py::arg("y"), py::arg("period") = py::none(), py::arg("variant") = "STD",
           py::arg("max_period_search") = 128, py::arg("eps") = 1e-12);
}

}  // namespace movari
