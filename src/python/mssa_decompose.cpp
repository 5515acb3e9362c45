#include "python/mssa_decompose.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "core/buffers.hpp"
#include "python/interchange.hpp"
#include "python/memory_errors.hpp"
#include "python/subspace_arguments.hpp"

namespace movari {

namespace {

// Row-major N x C copy of a 2-D array, read element by element through its
// strides so that any layout is accepted.
std::vector<double> copy_panel(const Float64Array& y) {
    const auto view = y.unchecked<2>();
    const py::ssize_t N = view.shape(0);
    const py::ssize_t C = view.shape(1);
    std::vector<double> panel =
        block_vector<double>("the copy of the panel", {static_cast<std::size_t>(N), static_cast<std::size_t>(C)});
    for (py::ssize_t t = 0; t < N; ++t) {
        for (py::ssize_t c = 0; c < C; ++c) {
            panel[static_cast<std::size_t>(t * C + c)] = view(t, c);
        }
    }
    return panel;
}

// The modes stored straight in the result array, of shape (m, N, C) after
// m modes: it grows by one mode at a time, so no mode beyond those found is
// ever allocated and the result is never copied from elsewhere.
class ModesArray final : public SvdComponents {
public:
    ModesArray(std::size_t N, std::size_t C) : SvdComponents(N, C), array_(new_float64_array(shape(0))) {}

    const py::array_t<double>& array() const { return array_; }

private:
    std::vector<py::ssize_t> shape(std::size_t count) const {
        return {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(length()),
                static_cast<py::ssize_t>(channels())};
    }

    double* resize_blocks(std::size_t count) override {
        resize_float64_array(array_, shape(count), "the modes");
        return writable_span(array_).data();
    }
    const double* blocks() const override { return array_.data(); }

    py::array_t<double> array_;
};

constexpr SubspaceFunction kMssa{
    .variant = kChannels,
    .too_short = "MSSA requires length >= 4.",
    .too_few_channels = "MSSA requires at least two channels.",
    .bad_window = "MSSA window must satisfy 2 <= window < len(y).",
    .bad_speed_mode = "MSSA native speed_mode must be 'exact' or 'fast'.",
};

py::dict mssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                        const std::vector<int>& season_components, double fs, const py::object& primary_period,
                        double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                        const std::string& speed_mode, int power_iterations, unsigned seed) {
    // Checks in order: y is 2-D, the length, the channels, the window;
    // speed_mode after the embedding; primary_period and trend_freq_threshold
    // after the solve, where the grouping reads them.
    const Float64Array panel_array = as_converted<double>(y);
    if (panel_array.ndim() != 2) {
        throw std::invalid_argument("MSSA native input must be a 2D float64 array.");
    }
    const std::vector<double> panel = copy_panel(panel_array);
    const auto N = static_cast<std::size_t>(panel_array.shape(0));
    const auto C = static_cast<std::size_t>(panel_array.shape(1));
    const SubspaceArguments arguments{window, rank, trend_components, season_components, fs, primary_period,
                                      season_freq_tol_ratio, trend_freq_threshold, speed_mode, power_iterations, seed};
    const SubspaceProblem problem = checked_subspace_problem(N, C, arguments, kMssa);
    ModesArray modes(N, C);
    const SubspaceOutcome run = run_subspace_pipeline(panel, problem, arguments, kMssa, modes);
    const GroupedParts& grouped = run.parts;

    py::dict components;
    components["modes"] = modes.array();

    py::dict meta;
    set_str_item(meta, "method", "MSSA_NATIVE");
    set_int_item(meta, "window", window);
    set_int_item(meta, "rank", static_cast<int>(problem.count));
    set_int_item(meta, "n_channels", static_cast<int>(C));
    meta["singular_values"] = py::cast(modes.singular_values());
    meta["trend_components"] = py::cast(grouped.groups.trend);
    meta["season_components"] = py::cast(grouped.groups.season);
    meta["dominant_frequencies"] = py::cast(run.frequencies);
    set_str_item(meta, "native_solver", solver_label(speed_mode));
    meta["speed_mode"] = py::str(speed_mode);

    return result_dict({.trend = matrix_to_array(grouped.trend, N, C),
                        .season = matrix_to_array(grouped.season, N, C),
                        .residual = matrix_to_array(grouped.residual, N, C),
                        .components = components,
                        .meta = meta});
}

}  // namespace

void register_mssa_decompose(py::module_& m) {
    define(m, "mssa_decompose", &mssa_decompose,
           py::arg("y"), py::arg("window"), py::arg("rank"),
           py::arg("trend_components") = py::list(), py::arg("season_components") = py::list(),
           py::arg("fs") = 1.0, py::arg("primary_period") = py::none(), py::arg("season_freq_tol_ratio") = 0.25,
           py::arg("trend_freq_threshold") = py::none(), py::arg("speed_mode") = "exact",
           py::arg("power_iterations") = 12, py::arg("seed") = 42u);
}

}  // namespace movari
