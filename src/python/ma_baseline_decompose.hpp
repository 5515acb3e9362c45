// Moving-average baseline decomposition: a centred box-average trend of odd
// width (zero-padded at both ends), an optional season of centred phase means
// of the detrended series, and the residual, with
// residual = (y - trend) - season at every sample.
#pragma once

#include "python/interchange.hpp"

namespace movari {

// y: 1-D series of n samples; season_period: None or an integer period.
// Returns {"trend", "season", "residual", "meta"}, each array of shape (n,).
py::dict ma_baseline_decompose(const Float64Array& y, int trend_window, const py::object& season_period);

}  // namespace movari
