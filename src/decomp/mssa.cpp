/*
 * Decomposes a panel of N samples by C channels into trend, season and residual through one
 * singular value decomposition shared by the channels. The panel is copied row by row, embedded as
 * a single matrix of C * L rows and K columns, and solved for J modes, each a panel of N samples
 * by C channels. One frequency per mode, taken from its channel mean, goes with the modes to
 * split_components, which forms the three parts.
 */
#include "decomp/mssa.hpp"

#include <algorithm>
#include <stdexcept>

#include <pybind11/stl.h>

#include "core/svd.hpp"
#include "core/vector_ops.hpp"
#include "decomp/grouping.hpp"

namespace movari {

namespace {

// Row-major N x C copy of a 2-D array, read element by element through its
// strides so that any layout is accepted.
std::vector<double> copy_panel(const Float64Array& y) {
    // The view throws on an array that is not 2-D, so mssa_decompose tests ndim first to give its
    // own message.
    const auto view = y.unchecked<2>();
    const py::ssize_t N = view.shape(0);
    const py::ssize_t C = view.shape(1);
    std::vector<double> panel(static_cast<std::size_t>(N) * static_cast<std::size_t>(C));
    for (py::ssize_t t = 0; t < N; ++t) {
        for (py::ssize_t c = 0; c < C; ++c) {
            // Sample t of channel c lands at t * C + c, the order in which the modes are read
            // below too: with C = 3, sample 2 of channel 1 is element 7.
            panel[static_cast<std::size_t>(t * C + c)] = view(t, c);
        }
    }
    return panel;
}

// Dominant frequency of each mode's channel mean; 0.0 for every mode when
// fs <= 0 (a NaN fs reaches the estimate and gives NaN).
std::vector<double> mode_frequencies(const SvdComponents& modes, double fs) {
    const std::size_t N = modes.length;
    const std::size_t C = modes.channels;
    std::vector<double> freqs(modes.count, 0.0);
    if (fs <= 0.0) {
        return freqs;
    }
    std::vector<double> mean(N);
    for (std::size_t i = 0; i < modes.count; ++i) {
        const double* mode = modes.component(i);
        for (std::size_t t = 0; t < N; ++t) {
            double s = 0.0;
            for (std::size_t c = 0; c < C; ++c) {
                s = s + mode[t * C + c];
            }
            // C is at least 2 here, since mssa_decompose rejects fewer channels before it solves
            // for modes.
            mean[t] = s / static_cast<double>(C);
        }
        freqs[i] = dominant_frequency(mean, fs).frequency;
    }
    return freqs;
}

// Copies the modes into a new array indexed by mode, sample and channel, so the result does not
// depend on the memory of modes, which ends with the call.
py::array_t<double> modes_to_array(const SvdComponents& modes) {
    const auto m = static_cast<py::ssize_t>(modes.count);
    const auto N = static_cast<py::ssize_t>(modes.length);
    const auto C = static_cast<py::ssize_t>(modes.channels);
    py::array_t<double> out = new_float64_array({m, N, C});
    auto view = out.mutable_unchecked<3>();
    for (py::ssize_t i = 0; i < m; ++i) {
        const double* mode = modes.component(static_cast<std::size_t>(i));
        for (py::ssize_t t = 0; t < N; ++t) {
            for (py::ssize_t c = 0; c < C; ++c) {
                view(i, t, c) = mode[t * C + c];
            }
        }
    }
    return out;
}

}  // namespace

py::dict mssa_decompose(const Float64Array& y, int window, int rank, const std::vector<int>& trend_components,
                        const std::vector<int>& season_components, double fs, const py::object& primary_period,
                        double season_freq_tol_ratio, const py::object& trend_freq_threshold,
                        const std::string& speed_mode, int power_iterations, unsigned seed) {
    if (y.ndim() != 2) {
        throw std::invalid_argument("MSSA native input must be a 2D float64 array.");
    }
    const std::vector<double> panel = copy_panel(y);
    const auto N = static_cast<std::size_t>(y.shape(0));
    const auto C = static_cast<std::size_t>(y.shape(1));
    if (N < 4) {
        throw std::invalid_argument("MSSA requires length >= 4.");
    }
    if (C < 2) {
        throw std::invalid_argument("MSSA requires at least two channels.");
    }
    // The test for window < 2 comes first, so the cast to an unsigned type never sees a negative
    // value. The upper bound keeps K at 2 or more.
    if (window < 2 || static_cast<std::size_t>(window) >= N) {
        throw std::invalid_argument("MSSA window must satisfy 2 <= window < len(y).");
    }
    const auto L = static_cast<std::size_t>(window);
    const std::size_t K = N - L + 1;
    // Both sides of the matrix cap J, and a rank of 0 or below counts as 1. With N = 10, C = 2, L
    // = 4 and rank 20, K is 7 and J is min(8, 7, 20) = 7.
    const std::size_t J = std::min({C * L, K, static_cast<std::size_t>(std::max(rank, 1))});

    const std::vector<double> X = hankel_embed_channels(panel, N, C, L);
    const SvdComponents modes =
        solve_components(speed_mode, "MSSA native speed_mode must be 'exact' or 'fast'.", X, C * L, K, J, N,
                         ComponentLayout::stacked(C), power_iterations, seed);

    const std::vector<double> freqs = mode_frequencies(modes, fs);
    // Looks up the table by reference, so freqs has to outlive the split; the same values are
    // reported in meta.
    const ComponentFrequency frequency = [&](std::size_t i) { return freqs[i]; };
    const GroupedParts grouped = split_components(panel, modes, trend_components, season_components, frequency,
                                                  primary_period, season_freq_tol_ratio, trend_freq_threshold);

    py::dict components;
    components["modes"] = modes_to_array(modes);

    py::dict meta;
    set_str_item(meta, "method", "MSSA_NATIVE");
    set_int_item(meta, "window", window);
    // Reports J after capping, not the requested rank; J is at most max(rank, 1), so it fits an
    // int.
    set_int_item(meta, "rank", static_cast<int>(J));
    set_int_item(meta, "n_channels", static_cast<int>(C));
    meta["singular_values"] = py::cast(modes.singular_values);
    meta["trend_components"] = py::cast(grouped.groups.trend);
    meta["season_components"] = py::cast(grouped.groups.season);
    meta["dominant_frequencies"] = py::cast(freqs);
    set_str_item(meta, "native_solver", solver_label(speed_mode));
    meta["speed_mode"] = py::str(speed_mode);

    py::dict result;
    result["trend"] = matrix_to_array(grouped.trend, N, C);
    result["season"] = matrix_to_array(grouped.season, N, C);
    result["residual"] = matrix_to_array(grouped.residual, N, C);
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

}  // namespace movari
