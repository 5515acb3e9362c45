// The direct sums of frames held one per lane, written once over the lane
// type V (Double2 in direct_dft.cpp, avx2::Double4 in direct_dft_avx2.cpp;
// table DirectKernels<W>). Every output of
// every lane sums its terms in increasing j from 0.0 by the plain product, so
// its bits do not depend on the width it ran at.
//
// Only the units that instantiate the kernels include this header, and all of
// it is templates in an unnamed namespace, so each unit's code is its own.
// The kernels take plain arrays and call nothing of the standard library.
#pragma once

#include <cstddef>

#include "core/lane_tables.hpp"
#include "transforms/frame_lanes.hpp"

namespace movari {

// One block of outputs of the direct transform for a run of frame groups.
struct DirectBlock {
    const double* terms;  // term (j, r) of the block's output r: real part at 2 (r n + j), imaginary part next
    std::size_t n;        // frame length
    std::size_t outputs;  // outputs in the block, a multiple of kDirectGroup
    std::size_t groups;   // frame groups in the run
    bool inverse;         // the sums are divided by n
    bool real_only;       // the imaginary parts are neither formed nor stored
};

// The table of the direct sums below (core/lane_tables.hpp), for groups of
// W frames.
template <std::size_t W>
struct DirectKernels {
    bool (*direct)(const Lanes<W>* const* x, Lanes<W>* const* out, const DirectBlock& b);
};
template <>
const DirectKernels<2> LaneTable<DirectKernels<2>, 2>::table;
template <>
const DirectKernels<4> LaneTable<DirectKernels<4>, 4>::table;

namespace {

// Outputs summed together from one load of a frame group's element.
constexpr std::size_t kDirectGroup = 4;

// Outputs r .. r + kDirectGroup - 1 of the F frame groups x[f], written to
// out[f][r ..] (divided by n for the inverse); the result says whether one
// of the sums is NaN. Real parts alone in RealOnly. The loops over outputs
// and groups are unrolled, so that every sum stays in a register.
template <class V, std::size_t F, bool RealOnly>
bool direct_tile(const Lanes<V::width>* const* x, Lanes<V::width>* const* out, const DirectBlock& b, std::size_t r) {
    constexpr std::size_t G = kDirectGroup;
    V re[G][F];
    V im[G][F];
    const double* t[G];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
        t[g] = b.terms + 2 * (r + g) * b.n;
#pragma GCC unroll 4
        for (std::size_t f = 0; f < F; ++f) {
            re[g][f] = V::broadcast(0.0);
            im[g][f] = V::broadcast(0.0);
        }
    }
    for (std::size_t j = 0; j < b.n; ++j) {
        LaneValue<V> v[F];
#pragma GCC unroll 4
        for (std::size_t f = 0; f < F; ++f) {
            v[f] = load<V>(x[f][j]);
        }
#pragma GCC unroll 4
        for (std::size_t g = 0; g < G; ++g) {
            const V c = V::broadcast(t[g][2 * j]);
            const V d = V::broadcast(t[g][2 * j + 1]);
#pragma GCC unroll 4
            for (std::size_t f = 0; f < F; ++f) {
                re[g][f] = re[g][f] + (v[f].re * c - v[f].im * d);
                if constexpr (!RealOnly) {
                    im[g][f] = im[g][f] + (v[f].im * c + v[f].re * d);
                }
            }
        }
    }
    const V nd = V::broadcast(static_cast<double>(b.n));
    auto nan = unordered(re[0][0], im[0][0]);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
#pragma GCC unroll 4
        for (std::size_t f = 0; f < F; ++f) {
            nan = nan | unordered(re[g][f], im[g][f]);
            (b.inverse ? re[g][f] / nd : re[g][f]).store(out[f][r + g].re);
            if constexpr (!RealOnly) {
                (b.inverse ? im[g][f] / nd : im[g][f]).store(out[f][r + g].im);
            }
        }
    }
    return nan.any();
}

// The outputs of the block for the F frame groups x[f].
template <class V, std::size_t F, bool RealOnly>
bool direct_tiles(const Lanes<V::width>* const* x, Lanes<V::width>* const* out, const DirectBlock& b) {
    bool nan = false;
    for (std::size_t r = 0; r < b.outputs; r += kDirectGroup) {
        nan = direct_tile<V, F, RealOnly>(x, out, b, r) || nan;
    }
    return nan;
}

// The outputs of the block for frame groups x[0 .. b.groups), written to
// out[p][0 .. b.outputs): two groups side by side where only the real parts
// are formed (eight sums in registers), one otherwise. Whether a sum is NaN.
template <class V, bool RealOnly>
bool direct_groups(const Lanes<V::width>* const* x, Lanes<V::width>* const* out, const DirectBlock& b) {
    constexpr std::size_t F = RealOnly ? 2 : 1;
    bool nan = false;
    std::size_t p = 0;
    for (; b.groups - p >= F; p += F) {
        nan = direct_tiles<V, F, RealOnly>(x + p, out + p, b) || nan;
    }
    for (; p < b.groups; ++p) {
        nan = direct_tiles<V, 1, RealOnly>(x + p, out + p, b) || nan;
    }
    return nan;
}

template <class V>
bool direct_lanes(const Lanes<V::width>* const* x, Lanes<V::width>* const* out, const DirectBlock& b) {
    return b.real_only ? direct_groups<V, true>(x, out, b) : direct_groups<V, false>(x, out, b);
}

template <class V>
constexpr DirectKernels<V::width> direct_kernels{direct_lanes<V>};

}  // namespace

}  // namespace movari
