// Seasonal-trend-dispersion decomposition. The series is cut into consecutive
// cycles of one period; every cycle is described by its level (the cycle
// mean, which forms the trend), its dispersion (the root of the sum of squared
// deviations from that mean) and its normalised pattern (the deviations
// divided by the dispersion). "STD" rebuilds every cycle from its own pattern;
// "STDR" rebuilds every cycle from the pattern averaged over all cycles and
// leaves what that shape does not explain in the residual. The period is
// given, or detected from the strongest DFT bin of the series.
#pragma once

#include <string>

#include "python/interchange.hpp"

namespace movari {

// y: 1-D series of n samples; period: None (detect) or an integer cycle
// length; variant: "STD" or "STDR" in any letter case. Returns {"trend",
// "season", "residual", "components", "meta"}, the arrays of shape (n,).
py::dict std_decompose(const Float64Array& y, py::object period, const std::string& variant, int max_period_search,
                       double eps);

}  // namespace movari
