/*
 * Draws uniforms and normals from one engine whose position, like the spare, carries over between
 * calls, so the order of calls decides every value.
 */
#include "core/random.hpp"

#include <cmath>

#include "core/constants.hpp"

namespace movari {

double SeededRandom::uniform_01() {
    // The first output is the low word; separate statements fix that order.
    const double a = static_cast<double>(next_u32());
    const double b = static_cast<double>(next_u32());
    // b * 2^32 is exact; the sum rounds to nearest and may reach 2^64.
    const double s = a + b * kTwoPow32;
    const double u = s / kTwoPow64;
    return u >= 1.0 ? kBelowOne : u;
}

double SeededRandom::standard_normal() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    double x;
    double y;
    double r2;
    // Rejects the origin too, where log(r2) / r2 is not finite.
    do {
        x = 2.0 * uniform_01() - 1.0;
        y = 2.0 * uniform_01() - 1.0;
        r2 = x * x + y * y;
    } while (r2 > 1.0 || r2 == 0.0);
    const double m = std::sqrt((std::log(r2) * -2.0) / r2);
    spare_ = x * m;
    has_spare_ = true;
    return y * m;
}

}  // namespace movari
