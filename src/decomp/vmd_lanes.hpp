// The per-bin work of the ADMM iterations, written once over the lane type V
// (Double2 in vmd_admm.cpp, avx2::Double4 in vmd_avx2.cpp; table
// AdmmKernels): every lane gets the scalar
// IEEE operations of its bin, so the bits of a bin do not depend on the width.
//
// Only vmd_admm.cpp and vmd_avx2.cpp include this header. Its kernels are
// templates in an unnamed namespace and take plain arrays, so each unit's
// code is its own and nothing made with AVX2 instructions can stand in for a
// function another unit calls.
#pragma once

#include <cstddef>

#include "core/lane_parts.hpp"
#include "core/lane_tables.hpp"

namespace movari {

// The buffers of one iteration. Mode spectra are `modes` rows of `bins`
// values, real and imaginary parts apart; S is updated in place, the rest of
// the current set is read and the next set written.
struct AdmmArrays {
    std::size_t modes;
    std::size_t bins;
    const double* cur_re;
    const double* cur_im;
    double* next_re;
    double* next_im;
    double* s_re;
    double* s_im;
    const double* lam_re;
    const double* lam_im;
    double* lam_next_re;
    double* lam_next_im;
    const double* f_re;
    const double* f_im;
    const double* freqs;
    const double* w;  // the current centre of every mode
    double alpha;
    double tau;
    double inv_n;  // 1 / bins, for the screened change sum
};

// The table of the kernels below (core/lane_tables.hpp): admm_bins_lanes
// with the centre sums and without them, and exact_change_lanes.
struct AdmmKernels {
    double (*centred_bins)(const AdmmArrays& a, std::size_t begin, std::size_t end, double* num, double* den);
    double (*bins)(const AdmmArrays& a, std::size_t begin, std::size_t end, double* num, double* den);
    double (*exact_change)(const AdmmArrays& a, std::size_t begin, double d);
};
template <>
const AdmmKernels LaneTable<AdmmKernels, 2>::table;
template <>
const AdmmKernels LaneTable<AdmmKernels, 4>::table;

namespace {

// How far ahead (in doubles) the rows of the mode spectra are fetched: two
// rows a mode are read or written at once, more streams than the processor
// follows by itself once the modes are many.
constexpr std::size_t kPrefetchAhead = 128;

// Bins [i, i + G V::width) of every mode, G groups of lanes side by side
// (Part: G = 1 and only the first count bins). The modes run one after the
// other within the bins, mode k reading what mode k - 1 left in the lanes, so
// each bin sees the operations of a mode-by-mode sweep:
//   S <- (u_next[k-1] + S) - u_cur[k]   (u_cur[Kc-1] before mode 0)
//   u_next[k] = ((F - S) - 0.5 lambda) / (alpha (freq - w[k])^2 + 1)
//   lambda_next = (sum over k of u_next[k], from 0, in mode order - F) tau + lambda
// That chain from mode to mode is long (a division among its steps); the
// groups are independent chains, so they overlap. With CentreSums each
// mode's centre sums (den: power, num: frequency times power) take the lanes
// one at a time, first group first, so each still adds its bins in order; the
// modes' sums are independent chains too. change[g] collects the screened
// change terms |u_next - u_cur|^2 of group g (before the scaling by 1 / N),
// lane by lane.
template <class V, bool CentreSums, std::size_t G, bool Part>
inline void admm_block(const AdmmArrays& a, std::size_t i, std::size_t count, V* change, double* num,
                       double* den) {
    constexpr std::size_t W = V::width;
    static_assert(!Part || G == 1);
    const auto load = [count](const double* p, std::size_t g) {
        return Part ? load_part<V>(p, count) : V::load(p + g * W);
    };
    const auto store = [count](double* p, std::size_t g, V v) {
        if constexpr (Part) {
            store_part(p, v, count);
        } else {
            v.store(p + g * W);
        }
    };
    const std::size_t N = a.bins;
    const V one = V::broadcast(1.0);
    const V half = V::broadcast(0.5);
    const V alpha = V::broadcast(a.alpha);
    // hr, hi: 0.5 lambda, the same product for every mode.
    V f[G], fr[G], fi[G], hr[G], hi[G], sr[G], si[G], pr[G], pi[G], tr[G], ti[G];
    for (std::size_t g = 0; g < G; ++g) {
        f[g] = load(a.freqs + i, g);
        fr[g] = load(a.f_re + i, g);
        fi[g] = load(a.f_im + i, g);
        hr[g] = half * load(a.lam_re + i, g);
        hi[g] = half * load(a.lam_im + i, g);
        sr[g] = load(a.s_re + i, g);
        si[g] = load(a.s_im + i, g);
        pr[g] = load(a.cur_re + (a.modes - 1) * N + i, g);
        pi[g] = load(a.cur_im + (a.modes - 1) * N + i, g);
        tr[g] = V::broadcast(0.0);
        ti[g] = V::broadcast(0.0);
    }
    for (std::size_t k = 0; k < a.modes; ++k) {
        const double* cur_re = a.cur_re + k * N + i;
        const double* cur_im = a.cur_im + k * N + i;
        double* next_re = a.next_re + k * N + i;
        double* next_im = a.next_im + k * N + i;
        if constexpr (!Part) {
            __builtin_prefetch(cur_re + kPrefetchAhead);
            __builtin_prefetch(cur_im + kPrefetchAhead);
            __builtin_prefetch(next_re + kPrefetchAhead, 1);
            __builtin_prefetch(next_im + kPrefetchAhead, 1);
        }
        const V w = V::broadcast(a.w[k]);
        double dk = CentreSums ? den[k] : 0.0;
        double nk = CentreSums ? num[k] : 0.0;
        for (std::size_t g = 0; g < G; ++g) {
            const V cr = load(cur_re, g);
            const V ci = load(cur_im, g);
            sr[g] = (pr[g] + sr[g]) - cr;
            si[g] = (pi[g] + si[g]) - ci;
            const V x = f[g] - w;
            const V q = alpha * (x * x) + one;
            const V ur = ((fr[g] - sr[g]) - hr[g]) / q;
            const V ui = ((fi[g] - si[g]) - hi[g]) / q;
            store(next_re, g, ur);
            store(next_im, g, ui);
            tr[g] = tr[g] + ur;
            ti[g] = ti[g] + ui;
            const V dr = ur - cr;
            const V di = ui - ci;
            const V t = dr * dr + di * di;
            change[g] = change[g] + (Part ? first_lanes(t, count) : t);
            if constexpr (CentreSums) {
                const V p = ur * ur + ui * ui;
                add_lanes(dk, p, count);
                add_lanes(nk, f[g] * p, count);
            }
            pr[g] = ur;
            pi[g] = ui;
        }
        if constexpr (CentreSums) {
            den[k] = dk;
            num[k] = nk;
        }
    }
    const V tau = V::broadcast(a.tau);
    for (std::size_t g = 0; g < G; ++g) {
        store(a.s_re + i, g, sr[g]);
        store(a.s_im + i, g, si[g]);
        store(a.lam_next_re + i, g, (tr[g] - fr[g]) * tau + load(a.lam_re + i, g));
        store(a.lam_next_im + i, g, (ti[g] - fi[g]) * tau + load(a.lam_im + i, g));
    }
}

// Groups of lanes side by side in the bins' loop.
constexpr std::size_t kLaneGroups = 2;

// Bins [begin, end) of every mode (see admm_block); with CentreSums adds each
// mode's centre sums to num[k] and den[k]. Returns the screened change sum:
// the terms in an order of its own, times 1 / N (the screen in vmd_admm.cpp
// allows both).
template <class V, bool CentreSums>
double admm_bins_lanes(const AdmmArrays& a, std::size_t begin, std::size_t end, double* num, double* den) {
    constexpr std::size_t W = V::width;
    V change[kLaneGroups];
    for (V& c : change) {
        c = V::broadcast(0.0);
    }
    std::size_t i = begin;
    for (; end - i >= kLaneGroups * W; i += kLaneGroups * W) {
        admm_block<V, CentreSums, kLaneGroups, false>(a, i, W, change, num, den);
    }
    for (; end - i >= W; i += W) {
        admm_block<V, CentreSums, 1, false>(a, i, W, change, num, den);
    }
    if (i < end) {
        admm_block<V, CentreSums, 1, true>(a, i, end - i, change, num, den);
    }
    double sum = 0.0;
    for (const V& c : change) {
        add_lanes(sum, c, W);
    }
    return sum * a.inv_n;
}

// The change measure as defined, from d on: every term divided by N, added
// in mode order and, within a mode, in bin order over bins [begin, N).
template <class V>
double exact_change_lanes(const AdmmArrays& a, std::size_t begin, double d) {
    constexpr std::size_t W = V::width;
    const std::size_t N = a.bins;
    const V nd = V::broadcast(static_cast<double>(N));
    for (std::size_t k = 0; k < a.modes; ++k) {
        const double* cr = a.cur_re + k * N;
        const double* ci = a.cur_im + k * N;
        const double* ur = a.next_re + k * N;
        const double* ui = a.next_im + k * N;
        for (std::size_t i = begin; i < N; i += W) {
            const std::size_t count = N - i < W ? N - i : W;
            const auto load = [i, count](const double* p) { return load_part<V>(p + i, count); };
            const V dr = load(ur) - load(cr);
            const V di = load(ui) - load(ci);
            add_lanes(d, (dr * dr + di * di) / nd, count);
        }
    }
    return d;
}

template <class V>
constexpr AdmmKernels admm_kernels{admm_bins_lanes<V, true>, admm_bins_lanes<V, false>, exact_change_lanes<V>};

}  // namespace

}  // namespace movari
