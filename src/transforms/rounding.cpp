#include "transforms/rounding.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "transforms/fft.hpp"

namespace movari {

double rounding_gamma(double m) { return m * kUnit / (1.0 - m * kUnit); }

double radix2_stage_twiddle_error(std::size_t len) {
    const ComplexVector w = radix2_stage_twiddles(len, false);
    const double lend = static_cast<double>(len);
    double largest = 0.0;
    for (std::size_t j = 0; j < w.size(); ++j) {
        const double angle = -(kTwoPi * static_cast<double>(j)) / lend;
        const double distance = std::fabs(w[j].real() - std::cos(angle)) + std::fabs(w[j].imag() - std::sin(angle));
        largest = std::max(largest, distance);
    }
    return largest * (1.0 + 8.0 * kUnit) + 7.5 * kUnit;
}

}  // namespace movari
