#include "transforms/rounding.hpp"

#include <cmath>

namespace movari {

double rounding_gamma(double m) { return m * kUnit / (1.0 - m * kUnit); }

// n values in a recursive sum are within rounding_gamma(n) of the exact sum
// relative to the sum of magnitudes; a square below the normal range loses at most 2^-1075
// more; the square root and the product add two roundings, which the last
// factor covers.
NormBounds norm_bounds(const double* x, std::size_t n) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        s1 += std::fabs(x[j]);
        s2 += x[j] * x[j];
    }
    const double nd = static_cast<double>(n);
    const double sum_margin = 1.0 + 2.0 * rounding_gamma(nd + 2.0);
    return {s1 * sum_margin, std::sqrt(s2 * sum_margin + nd * 0x1p-1074) * (1.0 + 2.0 * kUnit)};
}

}  // namespace movari
