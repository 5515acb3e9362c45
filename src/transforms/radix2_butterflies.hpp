// The radix-2 butterflies and stages over frames held one per lane, written
// once over the lane type V (Double2 in fft.cpp, avx2::Double4 in
// fft_avx2.cpp; table Radix2Kernels<W>).
// Every lane gets the operations of the scalar formula in the same order, so
// the bits of a frame do not depend on the width it was transformed at.
//
// Only the units that instantiate the engine include this header, and all of
// it is templates over V in an unnamed namespace: each unit's code is its
// own, and nothing made with AVX2 instructions can stand in for a function
// another unit calls. The standard library's product, the one call the
// engine makes, is declared here and defined in the portable unit.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/lane_tables.hpp"
#include "transforms/frame_lanes.hpp"
#include "transforms/radix2_tables.hpp"

namespace movari {

// (a + i b) * (c + i d) by the standard library's complex product.
void library_product(double a, double b, double c, double d, double& re, double& im);

// The table of the lane transforms below (core/lane_tables.hpp), for W frames.
template <std::size_t W>
struct Radix2Kernels {
    void (*transform)(Lanes<W>* a, std::size_t n, const LaneTwiddle* tw, const ReversalSwap* swaps,
                      std::size_t swap_count, bool inverse);
    void (*transform_reversed)(Lanes<W>* a, std::size_t count, const LaneTwiddle* tw, bool bounded);
};
template <>
const Radix2Kernels<2> LaneTable<Radix2Kernels<2>, 2>::table;
template <>
const Radix2Kernels<4> LaneTable<Radix2Kernels<4>, 4>::table;

namespace {

// Elements per block of the first stages of a lane transform: a block is
// taken through every stage up to its own length while it stays in L1.
constexpr std::size_t kLaneBlock = 256;

// A twiddle part in every lane. The table holds it twice, so two lanes take
// it with a plain load.
template <class V>
V twiddle(const double (&part)[2]) {
    if constexpr (V::width == 2) {
        return V::load(part);
    } else {
        return V::broadcast(part[0]);
    }
}

// The standard library's product in the lanes marked: where the plain formula
// gives a NaN part, the library recovers infinite results.
template <class V, class Mask>
[[gnu::noinline, gnu::cold]] void library_products(const LaneValue<V>& h, V c, V d, Mask lanes, V& vr, V& vi) {
    constexpr std::size_t W = V::width;
    double hr[W], hi[W], cr[W], di[W], re[W], im[W];
    h.re.store(hr);
    h.im.store(hi);
    c.store(cr);
    d.store(di);
    vr.store(re);
    vi.store(im);
    for (std::size_t l = 0; l < W; ++l) {
        if (lanes.lane(l)) {
            library_product(hr[l], hi[l], cr[l], di[l], re[l], im[l]);
        }
    }
    vr = V::load(re);
    vi = V::load(im);
}

// A pass over butterflies whose values are known to stay finite
// (BoundScreen below): the plain formula is the library's product there,
// and no NaN part is looked for.
struct Unchecked {
    static constexpr bool value = false;
};

// lo, hi = lo + v, lo - v with v = hi * (c + i d), lane by lane. v is the
// standard library's product: the plain formula (a c - b d, b c + a d),
// replaced by the library's recovery of infinite results where the formula
// gives a NaN part. That needs an infinite or NaN operand, so butterflies are
// run in groups by guarded(): the plain formula first (Exact false), which
// only records in nan whether a NaN part appeared, and only a group that met
// one is redone from its inputs with the library's product (Exact true).
template <class Exact, class V, class Mask>
inline void butterfly(LaneValue<V>& lo, LaneValue<V>& hi, V c, V d, Mask& nan) {
    V vr = hi.re * c - hi.im * d;
    V vi = hi.im * c + hi.re * d;
    if constexpr (Exact::value) {
        const Mask parts = unordered(vr, vi);
        if (parts.any()) {
            library_products(hi, c, d, parts, vr, vi);
        }
    } else if constexpr (!std::is_same_v<Exact, Unchecked>) {
        nan = nan | unordered(vr, vi);
    }
    hi = {lo.re - vr, lo.im - vi};
    lo = {lo.re + vr, lo.im + vi};
}

// Butterflies run in groups, each a function object whose call
// (exact, args...) loads its elements, runs its butterflies and, unless a
// butterfly of the plain pass met a NaN part, stores them; it returns whether
// one did. Such a group has stored nothing and is redone exactly, out of line
// so that the plain pass keeps its registers.
template <class Group, class... Args>
[[gnu::noinline, gnu::cold]] void exact_pass(Args... args) {
    Group{}(std::true_type{}, args...);
}

template <class Group, bool Checked = true, class... Args>
inline void guarded(Args... args) {
    if constexpr (!Checked) {
        Group{}(Unchecked{}, args...);
    } else if (Group{}(std::false_type{}, args...)) {
        exact_pass<Group>(args...);
    }
}

// The lanes' truth values of a comparison.
template <class V>
using MaskOf = decltype(unordered(V{}, V{}));

// Stage len on (q[0], q[half]) and (q[len], q[len + half]) with twiddle t0,
// then stage 2 len on (q[0], q[len]) with t1 and (q[half], q[len + half]) with t2.
template <class V>
struct FusedGroup {
    template <class Exact>
    bool operator()(Exact, Lanes<V::width>* q, std::size_t half, std::size_t len, const LaneTwiddle* t0,
                    const LaneTwiddle* t1, const LaneTwiddle* t2) const {
        MaskOf<V> nan = MaskOf<V>::none();
        LaneValue<V> q0 = load<V>(q[0]);
        LaneValue<V> q1 = load<V>(q[half]);
        LaneValue<V> q2 = load<V>(q[len]);
        LaneValue<V> q3 = load<V>(q[len + half]);
        const V c0 = twiddle<V>(t0->c);
        const V d0 = twiddle<V>(t0->d);
        butterfly<Exact>(q0, q1, c0, d0, nan);
        butterfly<Exact>(q2, q3, c0, d0, nan);
        butterfly<Exact>(q0, q2, twiddle<V>(t1->c), twiddle<V>(t1->d), nan);
        butterfly<Exact>(q1, q3, twiddle<V>(t2->c), twiddle<V>(t2->d), nan);
        if (nan.any()) {
            return true;
        }
        store(q[0], q0);
        store(q[half], q1);
        store(q[len], q2);
        store(q[len + half], q3);
        return false;
    }
};

// One butterfly on (*lo, *hi) with twiddle t.
template <class V>
struct PairGroup {
    template <class Exact>
    bool operator()(Exact, Lanes<V::width>* lo, Lanes<V::width>* hi, const LaneTwiddle* t) const {
        MaskOf<V> nan = MaskOf<V>::none();
        LaneValue<V> l = load<V>(*lo);
        LaneValue<V> h = load<V>(*hi);
        butterfly<Exact>(l, h, twiddle<V>(t->c), twiddle<V>(t->d), nan);
        if (nan.any()) {
            return true;
        }
        store(*lo, l);
        store(*hi, h);
        return false;
    }
};

// Stages len_first .. len_last over a[0 .. count), count a multiple of
// len_last, each lane a frame of its own. Two stages at a time where two
// remain: stage len on the pairs (q0, q1) and (q2, q3) of four elements a
// quarter of 2 len apart, then stage 2 len on (q0, q2) and (q1, q3), in
// registers; each butterfly still takes the outputs of the previous stage, so
// no value changes. The butterflies of a stage are independent, so the order
// changes no value either. Checked false: the values are known to stay finite.
template <class V, bool Checked>
void lane_stages(Lanes<V::width>* a, std::size_t count, std::size_t len_first, std::size_t len_last,
                 const LaneTwiddle* tw) {
    std::size_t len = len_first;
    for (; 2 * len <= len_last; len *= 4) {
        const std::size_t half = len / 2;
        const LaneTwiddle* stage = tw + (half - 1);
        const LaneTwiddle* next = tw + (len - 1);
        for (std::size_t b = 0; b < count; b += 2 * len) {
            for (std::size_t j = 0; j < half; ++j) {
                guarded<FusedGroup<V>, Checked>(a + b + j, half, len, stage + j, next + j, next + j + half);
            }
        }
    }
    if (len <= len_last) {
        const std::size_t half = len / 2;
        const LaneTwiddle* stage = tw + (half - 1);
        for (std::size_t b = 0; b < count; b += len) {
            for (std::size_t j = 0; j < half; ++j) {
                guarded<PairGroup<V>, Checked>(a + b + j, a + b + j + half, stage + j);
            }
        }
    }
}

// Every stage up to count over a[0 .. count), count a power of two, after
// gather(first, size) has filled a[first .. first + size) in bit-reversed
// order. The first stages run block by block while a block stays in L1: each
// butterfly reads only elements of earlier stages in its own block, so the
// order changes no value.
template <class V, bool Checked, class Gather>
void lane_transform(Lanes<V::width>* a, std::size_t count, const LaneTwiddle* tw, Gather gather) {
    const std::size_t block = count < kLaneBlock ? count : kLaneBlock;
    for (std::size_t first = 0; first < count; first += block) {
        gather(first, block);
        lane_stages<V, Checked>(a + first, block, 2, block, tw);
    }
    lane_stages<V, Checked>(a, count, 2 * block, count, tw);
}

// Whether every part of the elements it is given (each at least once) is
// finite and below 2^992 in magnitude, the test made as they pass by; then no
// butterfly of a transform of those elements, up to 2^16 of them, meets an
// infinite or NaN value. The parts are summed times 2^32 (exact unless it
// overflows) in four sums: a NaN, an infinity or a part from 2^992 on makes
// the total infinite or NaN; a total that overflows otherwise (or counts an
// element twice) only sends bounded values the checked way.
// Why they stay finite, in the model of transforms/rounding.hpp: the twiddles
// are within 0.01 of the unit circle, so their parts are at most 1.01: stage
// len advances w <- w r from 1, with |r~ - r| <= mu1 = sqrt2 (2u + g(2) pi)
// <= 12u, so the j-th twiddle is within j rho q^j of exact, rho = mu1 +
// sqrt2 g(2) (1 + mu1), q = 1 + rho (1 + u): at most (T / 2) rho 1.01 <<
// 0.01 for lengths T up to 2^16. With every part of a stage's input
// at most M, a product's parts are at most 2.02 M (1 + u)^2 and the outputs'
// (M + 2.02 M (1 + u)^2)(1 + u) <= 3.03 M; 16 stages raise 2^992 by less than
// 3.03^16 < 2^26, to below 2^1018, and products stay below 2^1020: no
// operation overflows, so no part is infinite or NaN, and the plain formula
// is the library's product throughout.
template <class V>
class BoundScreen {
public:
    void add(const LaneValue<V>& x, const LaneValue<V>& y) {
        sum_[0] = sum_[0] + x.re * scale_;
        sum_[1] = sum_[1] + x.im * scale_;
        sum_[2] = sum_[2] + y.re * scale_;
        sum_[3] = sum_[3] + y.im * scale_;
    }
    bool bounded() const {
        const V total = (sum_[0] + sum_[1]) + (sum_[2] + sum_[3]);
        const V zero_if_finite = total - total;
        return !unordered(zero_if_finite, zero_if_finite).any();
    }

private:
    V scale_ = V::broadcast(0x1p32);
    V sum_[4] = {V::broadcast(0.0), V::broadcast(0.0), V::broadcast(0.0), V::broadcast(0.0)};
};

// Every stage up to count over a[0 .. count), already in bit-reversed order;
// without the search for NaN parts where a BoundScreen of the elements found
// them bounded.
template <class V>
void transform_reversed_lanes(Lanes<V::width>* a, std::size_t count, const LaneTwiddle* tw, bool bounded) {
    const auto in_place = [](std::size_t, std::size_t) {};
    if (bounded) {
        lane_transform<V, false>(a, count, tw, in_place);
    } else {
        lane_transform<V, true>(a, count, tw, in_place);
    }
}

// The inverse transform's 1 / n on every part of a[0 .. n).
template <class V>
void scale_lanes(Lanes<V::width>* a, std::size_t n) {
    const V rr = V::broadcast(1.0 / static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const LaneValue<V> v = load<V>(a[i]);
        store(a[i], LaneValue<V>{v.re * rr, v.im * rr});
    }
}

// The transforms of the frames in the lanes of a[0 .. n), n a power of two
// up to 2^16, in place: the bit reversal exchanges a[s.low] and a[s.high]
// for every s of swaps[0 .. swap_count), which name every element, and the
// inverse ends with its 1 / n.
template <class V>
void transform_lanes(Lanes<V::width>* a, std::size_t n, const LaneTwiddle* tw, const ReversalSwap* swaps,
                     std::size_t swap_count, bool inverse) {
    BoundScreen<V> screen;
    for (std::size_t k = 0; k < swap_count; ++k) {
        const LaneValue<V> x = load<V>(a[swaps[k].low]);
        const LaneValue<V> y = load<V>(a[swaps[k].high]);
        screen.add(x, y);
        store(a[swaps[k].low], y);
        store(a[swaps[k].high], x);
    }
    transform_reversed_lanes<V>(a, n, tw, screen.bounded());
    if (inverse) {
        scale_lanes<V>(a, n);
    }
}

template <class V>
constexpr Radix2Kernels<V::width> radix2_kernels{transform_lanes<V>, transform_reversed_lanes<V>};

}  // namespace

}  // namespace movari
