// Seasonal-trend-dispersion decomposition. The series is cut into consecutive
// cycles of one period; every cycle is described by its level (the cycle
// mean, which forms the trend), its dispersion (the root of the sum of squared
// deviations from that mean) and its normalised pattern (the deviations
// divided by the dispersion). "STD" rebuilds every cycle from its own pattern;
// "STDR" rebuilds every cycle from the pattern averaged over all cycles and
// leaves what that shape does not explain in the residual. The period is
// given, or detected from the strongest DFT bin of the series.
#pragma once

#include <pybind11/pybind11.h>

namespace movari {

// Registers std_decompose. y: 1-D series of n samples; period: None (detect) or an integer cycle
// length; variant: "STD" or "STDR" in any letter case. Returns {"trend",
// "season", "residual", "components", "meta"}, the arrays of shape (n,).
void register_std_decompose(pybind11::module_& m);

}  // namespace movari
