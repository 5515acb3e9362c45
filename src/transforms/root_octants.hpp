// A root of unity from the first octant of a table: exp(-2 pi i K / D) for
// 0 <= K < D, D a multiple of 4, from base[2 i], base[2 i + 1] = the cosine
// and sine of 2 pi i / D for i <= D / 8, by exact sign changes and swaps:
// K > D / 2 by conjugation (K -> D - K), then on [0, D / 2] by
// exp(-i (pi/2 - t)) = (sin t, -cos t), exp(-i (pi/2 + t)) = (-sin t, -cos t)
// and exp(-i (pi - t)) = (-cos t, -sin t) with the table's t at i = D/4 - K,
// K - D/4 or D/2 - K. Plain code with internal linkage, so that the AVX2
// units may take it in.
#pragma once

#include <cstddef>

namespace movari {

namespace {

inline void octant_root(const double* base, std::size_t D, std::size_t K, double& re, double& im) {
    const bool conjugate = 2 * K > D;
    if (conjugate) {
        K = D - K;
    }
    if (8 * K <= D) {
        re = base[2 * K];
        im = -base[2 * K + 1];
    } else if (4 * K <= D) {
        const double* b = base + 2 * (D / 4 - K);
        re = b[1];
        im = -b[0];
    } else if (8 * K <= 3 * D) {
        const double* b = base + 2 * (K - D / 4);
        re = -b[1];
        im = -b[0];
    } else {
        const double* b = base + 2 * (D / 2 - K);
        re = -b[0];
        im = -b[1];
    }
    if (conjugate) {
        im = -im;
    }
}

}  // namespace

}  // namespace movari
