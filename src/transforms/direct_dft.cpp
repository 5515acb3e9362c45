#include "transforms/direct_dft.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/lanes.hpp"

namespace movari {

namespace {

using Complex = std::complex<double>;

// The term exp(-+2 pi i j k / n) of the pair (j, k), s = -+2 pi: the angle is
// recomputed for every pair, never reduced modulo n.
Complex direct_term(std::size_t j, std::size_t k, double nd, double s) {
    const double c = static_cast<double>(k) * s;
    const double theta = (static_cast<double>(j) * c) / nd;
    double sin_theta = 0.0;
    double cos_theta = 0.0;
    ::sincos(theta, &sin_theta, &cos_theta);
    return {cos_theta, sin_theta};
}

double direct_sign(bool inverse) { return inverse ? kTwoPi : -kTwoPi; }

// The direct sum of x[0 .. n) with the terms term(0), ..., term(n - 1).
template <class Term>
Complex direct_sum(const Complex* x, std::size_t n, Term term, bool inverse) {
    const auto nd = static_cast<double>(n);
    Complex sum(0.0, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        sum += x[j] * term(j);
    }
    return inverse ? Complex(sum.real() / nd, sum.imag() / nd) : sum;
}

void dft_direct_into(const Complex* x, std::size_t n, Complex* out, bool inverse) {
    const double s = direct_sign(inverse);
    const auto nd = static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = direct_sum(x, n, [&](std::size_t j) { return direct_term(j, k, nd, s); }, inverse);
    }
}

// Outputs computed together from one pass over a frame pair.
constexpr std::size_t kDirectGroup = 4;

// Terms made once per call up to this many (16 MB).
constexpr std::size_t kMaxDirectTable = std::size_t{1} << 20;

// Terms read while a block of outputs runs through a batch, small enough to
// stay in the L2 cache.
constexpr std::size_t kDirectBlockTerms = std::size_t{1} << 14;

// Frame-pair elements a batch holds, and at most this many pairs.
constexpr std::size_t kDirectBatchElements = std::size_t{1} << 16;
constexpr std::size_t kMaxDirectPairs = 32;

// The sums of kDirectGroup outputs of the frame pair x[0 .. n) by the plain
// product, output g taking its terms from t + g * n. Where the library's
// product would differ from the plain formula, a product has a NaN part, and
// that NaN stays in the sum: sums free of NaN are exactly the library's. The
// library's product departs from the plain formula only when both parts of
// the formula are NaN, so a real part that is not NaN is the library's
// whatever the imaginary part: RealOnly sums the real parts alone and leaves
// the imaginary sums 0.
template <bool RealOnly>
void direct_group(const LanePair* x, std::size_t n, const Complex* t, LaneValue<Double2>* sum) {
    Double2 re[kDirectGroup];
    Double2 im[kDirectGroup];
    for (std::size_t g = 0; g < kDirectGroup; ++g) {
        re[g] = Double2::broadcast(0.0);
        im[g] = Double2::broadcast(0.0);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const LaneValue<Double2> v = load<Double2>(x[j]);
        for (std::size_t g = 0; g < kDirectGroup; ++g) {
            const Complex w = t[g * n + j];
            const Double2 c = Double2::broadcast(w.real());
            const Double2 d = Double2::broadcast(w.imag());
            re[g] = re[g] + (v.re * c - v.im * d);
            if constexpr (!RealOnly) {
                im[g] = im[g] + (v.im * c + v.re * d);
            }
        }
    }
    for (std::size_t g = 0; g < kDirectGroup; ++g) {
        sum[g] = {re[g], im[g]};
    }
}

// The kDirectGroup outputs of direct_group, one lane at a time with the
// library's product.
[[gnu::noinline, gnu::cold]] void exact_group(const LanePair* x, std::size_t n, const Complex* t, bool inverse,
                                              LanePair* out) {
    ComplexVector lane(n);
    for (std::size_t l = 0; l < 2; ++l) {
        for (std::size_t j = 0; j < n; ++j) {
            lane[j] = {x[j].re[l], x[j].im[l]};
        }
        for (std::size_t g = 0; g < kDirectGroup; ++g) {
            const Complex* row = t + g * n;
            const Complex y = direct_sum(lane.data(), n, [&](std::size_t j) { return row[j]; }, inverse);
            out[g].re[l] = y.real();
            out[g].im[l] = y.imag();
        }
    }
}

}  // namespace

ComplexVector dft_direct(const ComplexVector& x, bool inverse) {
    ComplexVector out(x.size());
    dft_direct_into(x.data(), x.size(), out.data(), inverse);
    return out;
}

DirectFrames::DirectFrames(std::size_t n, std::size_t kept, bool inverse, bool real_only)
    : n_(n),
      outputs_per_frame_((kept + kDirectGroup - 1) / kDirectGroup * kDirectGroup),
      block_(std::min(outputs_per_frame_, std::max(kDirectGroup, kDirectBlockTerms / n / kDirectGroup * kDirectGroup))),
      inverse_(inverse),
      real_only_(real_only),
      whole_table_(outputs_per_frame_ <= kMaxDirectTable / n) {
    terms_.resize((whole_table_ ? outputs_per_frame_ : block_) * n);
    if (whole_table_) {
        make_terms(0, outputs_per_frame_);
    }
    const std::size_t pairs = std::clamp(kDirectBatchElements / n, std::size_t{1}, kMaxDirectPairs);
    inputs_.assign(pairs, FramePair(n));
    outputs_.assign(pairs, FramePair(outputs_per_frame_));
}

void DirectFrames::make_terms(std::size_t k_first, std::size_t k_count) {
    const double s = direct_sign(inverse_);
    const auto nd = static_cast<double>(n_);
    Complex* t = terms_.data() + (whole_table_ ? k_first * n_ : 0);
    for (std::size_t r = 0; r < k_count; ++r) {
        for (std::size_t j = 0; j < n_; ++j) {
            t[r * n_ + j] = direct_term(j, k_first + r, nd, s);
        }
    }
}

// The block of outputs runs through every pair of the batch while its terms
// stay in cache.
void DirectFrames::transform_block(std::size_t k_first, std::size_t k_count, std::size_t count) {
    const Complex* t = terms_.data() + (whole_table_ ? k_first * n_ : 0);
    const Double2 nd = Double2::broadcast(static_cast<double>(n_));
    for (std::size_t p = 0; p < count; ++p) {
        const LanePair* x = inputs_[p].data();
        LanePair* out = outputs_[p].data() + k_first;
        for (std::size_t g = 0; g < k_count; g += kDirectGroup) {
            LaneValue<Double2> sum[kDirectGroup];
            if (real_only_) {
                direct_group<true>(x, n_, t + g * n_, sum);
            } else {
                direct_group<false>(x, n_, t + g * n_, sum);
            }
            Mask2 nan = Mask2::none();
            for (const LaneValue<Double2>& v : sum) {
                nan = nan | unordered(v.re, v.im);
            }
            if (nan.any()) {
                exact_group(x, n_, t + g * n_, inverse_, out + g);
                continue;
            }
            for (std::size_t i = 0; i < kDirectGroup; ++i) {
                store(out[g + i], inverse_ ? LaneValue<Double2>{sum[i].re / nd, sum[i].im / nd} : sum[i]);
            }
        }
    }
}

void DirectFrames::run(std::size_t count, Interrupt& interrupt) {
    for (std::size_t k = 0; k < outputs_per_frame_; k += block_) {
        interrupt.poll();
        const std::size_t k_count = std::min(block_, outputs_per_frame_ - k);
        if (!whole_table_) {
            make_terms(k, k_count);
        }
        transform_block(k, k_count, count);
    }
}

std::complex<double> direct_transform_term(std::size_t j, std::size_t k, std::size_t n, bool inverse) {
    return direct_term(j, k, static_cast<double>(n), direct_sign(inverse));
}

}  // namespace movari
