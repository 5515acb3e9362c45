// The stages of the mixed-radix transform (mixed_radix.hpp), written once
// over the value type V: double for one frame, Double2 for two frames side by
// side, avx2::Double4 (in mixed_radix_avx2.cpp) for four. Every lane gets
// the operations of the scalar formula in the same order, so a frame's bits
// do not depend on the width it was transformed at.
//
// Only the units that instantiate the stages include this header, and all of
// it is templates in an unnamed namespace that call nothing of the standard
// library: each unit's code is its own.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/lane_tables.hpp"
#include "transforms/frame_lanes.hpp"
#include "transforms/root_octants.hpp"

namespace movari {

// The table of the lane pass below (core/lane_tables.hpp), for W frames.
template <std::size_t W>
struct MixedRadixKernels {
    void (*mixed_radix_pass)(const Lanes<W>* x, Lanes<W>* y, std::size_t radix, std::size_t m, std::size_t s,
                             std::size_t j_first, std::size_t j_last, const double* base, std::size_t D,
                             std::size_t step);
};
template <>
const MixedRadixKernels<2> LaneTable<MixedRadixKernels<2>, 2>::table;
template <>
const MixedRadixKernels<4> LaneTable<MixedRadixKernels<4>, 4>::table;

namespace {

// The rounded constants of the radix-3 and radix-5 butterflies, each the
// double nearest the exact value: sin(2pi/3), cos(2pi/5), cos(4pi/5),
// sin(2pi/5), sin(4pi/5).
constexpr double kSin3 = 0.8660254037844386;
constexpr double kCos5a = 0.30901699437494745;
constexpr double kCos5b = -0.8090169943749475;
constexpr double kSin5a = 0.9510565162951535;
constexpr double kSin5b = 0.5877852522924731;

template <class V>
V splat(double x) {
    if constexpr (std::is_same_v<V, double>) {
        return x;
    } else {
        return V::broadcast(x);
    }
}

template <class V>
LaneValue<V> operator+(const LaneValue<V>& a, const LaneValue<V>& b) {
    return {a.re + b.re, a.im + b.im};
}

template <class V>
LaneValue<V> operator-(const LaneValue<V>& a, const LaneValue<V>& b) {
    return {a.re - b.re, a.im - b.im};
}

template <class V>
LaneValue<V> scaled(V c, const LaneValue<V>& a) {
    return {c * a.re, c * a.im};
}

// m - i n and m + i n, written without a negation.
template <class V>
void rotate_pair(const LaneValue<V>& m, const LaneValue<V>& n, LaneValue<V>& minus, LaneValue<V>& plus) {
    minus = {m.re + n.im, m.im - n.re};
    plus = {m.re - n.im, m.im + n.re};
}

// a[0 .. P) replaced by its DFT b_t = sum_r a_r exp(-2 pi i r t / P).
template <std::size_t P, class V>
inline void butterfly(LaneValue<V> (&a)[P]) {
    if constexpr (P == 2) {
        const LaneValue<V> s = a[0] + a[1];
        a[1] = a[0] - a[1];
        a[0] = s;
    } else if constexpr (P == 3) {
        const LaneValue<V> t1 = a[1] + a[2];
        const LaneValue<V> t2 = a[1] - a[2];
        const LaneValue<V> m = a[0] - scaled(splat<V>(0.5), t1);
        const LaneValue<V> n = scaled(splat<V>(kSin3), t2);
        a[0] = a[0] + t1;
        rotate_pair(m, n, a[1], a[2]);
    } else if constexpr (P == 4) {
        const LaneValue<V> t0 = a[0] + a[2];
        const LaneValue<V> t1 = a[0] - a[2];
        const LaneValue<V> t2 = a[1] + a[3];
        const LaneValue<V> t3 = a[1] - a[3];
        a[0] = t0 + t2;
        a[2] = t0 - t2;
        rotate_pair(t1, t3, a[1], a[3]);
    } else {
        static_assert(P == 5);
        const V c1 = splat<V>(kCos5a);
        const V c2 = splat<V>(kCos5b);
        const V s1 = splat<V>(kSin5a);
        const V s2 = splat<V>(kSin5b);
        const LaneValue<V> t1 = a[1] + a[4];
        const LaneValue<V> t2 = a[2] + a[3];
        const LaneValue<V> t3 = a[1] - a[4];
        const LaneValue<V> t4 = a[2] - a[3];
        const LaneValue<V> m1 = (a[0] + scaled(c1, t1)) + scaled(c2, t2);
        const LaneValue<V> m2 = (a[0] + scaled(c2, t1)) + scaled(c1, t2);
        const LaneValue<V> n1 = scaled(s1, t3) + scaled(s2, t4);
        const LaneValue<V> n2 = scaled(s2, t3) - scaled(s1, t4);
        a[0] = (a[0] + t1) + t2;
        rotate_pair(m1, n1, a[1], a[4]);
        rotate_pair(m2, n2, a[2], a[3]);
    }
}

// One stage of radix P: for j in [j_first, j_last) and q < s, the P values
// load(q, j, r), r < P (element q + s (j + m r) of the stage's input), go
// through the butterfly, and value t, times the twiddle root step j t of
// order D (octant_root of the table base; value 0 has none), is stored by
// store(q, j, t, v) (element q + s (P j + t) of the output). The twiddles are
// products by the plain formula.
template <std::size_t P, class V, class Load, class Store>
void radix_pass(std::size_t s, std::size_t j_first, std::size_t j_last, const double* base, std::size_t D,
                std::size_t step, Load load, Store store) {
    for (std::size_t j = j_first; j < j_last; ++j) {
        V c[P];
        V d[P];
        for (std::size_t t = 1; t < P; ++t) {
            double re = 0.0;
            double im = 0.0;
            octant_root(base, D, step * j * t, re, im);
            c[t] = splat<V>(re);
            d[t] = splat<V>(im);
        }
        for (std::size_t q = 0; q < s; ++q) {
            LaneValue<V> a[P];
            for (std::size_t r = 0; r < P; ++r) {
                a[r] = load(q, j, r);
            }
            butterfly<P>(a);
            store(q, j, 0, a[0]);
            for (std::size_t t = 1; t < P; ++t) {
                const LaneValue<V> h = a[t];
                store(q, j, t, LaneValue<V>{h.re * c[t] - h.im * d[t], h.im * c[t] + h.re * d[t]});
            }
        }
    }
}

template <class V, class Load, class Store>
void stage_pass(std::size_t radix, std::size_t s, std::size_t j_first, std::size_t j_last, const double* base,
                std::size_t D, std::size_t step, Load load, Store store) {
    switch (radix) {
        case 2:
            radix_pass<2, V>(s, j_first, j_last, base, D, step, load, store);
            break;
        case 3:
            radix_pass<3, V>(s, j_first, j_last, base, D, step, load, store);
            break;
        case 4:
            radix_pass<4, V>(s, j_first, j_last, base, D, step, load, store);
            break;
        default:
            radix_pass<5, V>(s, j_first, j_last, base, D, step, load, store);
            break;
    }
}

// A stage on frames in the lanes of x, written to y (the arrays are apart).
template <class V>
void mixed_radix_pass_lanes(const Lanes<V::width>* x, Lanes<V::width>* y, std::size_t radix, std::size_t m,
                            std::size_t s, std::size_t j_first, std::size_t j_last, const double* base, std::size_t D,
                            std::size_t step) {
    const auto in = [=](std::size_t q, std::size_t j, std::size_t r) { return load<V>(x[q + s * (j + m * r)]); };
    const auto out = [=](std::size_t q, std::size_t j, std::size_t t, const LaneValue<V>& v) {
        store(y[q + s * (radix * j + t)], v);
    };
    stage_pass<V>(radix, s, j_first, j_last, base, D, step, in, out);
}

template <class V>
constexpr MixedRadixKernels<V::width> mixed_radix_kernels{mixed_radix_pass_lanes<V>};

}  // namespace

}  // namespace movari
