// Moving-average baseline decomposition: a centred box-average trend of odd
// width (zero-padded at both ends), an optional season of centred phase means
// of the detrended series, and the residual, with
// residual = (y - trend) - season at every sample.
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers ma_baseline_decompose. y: 1-D series of n samples; season_period: None or an integer period.
// Returns {"trend", "season", "residual", "meta"}, each array of shape (n,).
void register_ma_baseline_decompose(pybind11::module_& m);

}  // namespace movari
