#include "transforms/direct_dft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "transforms/direct_lanes.hpp"
#include "transforms/rounding.hpp"

namespace movari {

template <>
const DirectKernels<2> LaneTable<DirectKernels<2>, 2>::table = direct_kernels<Double2>;

namespace {

using Complex = std::complex<double>;

// The term of the angle fl(y / n), y the product fl(j fl(k s)) of a pair.
Complex angle_term(double y, double nd) {
    double sin_theta = 0.0;
    double cos_theta = 0.0;
    ::sincos(y / nd, &sin_theta, &cos_theta);
    return {cos_theta, sin_theta};
}

// The term exp(-+2 pi i j k / n) of the pair (j, k), s = -+2 pi: the angle is
// recomputed for every pair, never reduced modulo n.
Complex direct_term(std::size_t j, std::size_t k, double nd, double s) {
    return angle_term(static_cast<double>(j) * (static_cast<double>(k) * s), nd);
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

// Terms made once per call up to this many (16 MB).
constexpr std::size_t kMaxDirectTable = std::size_t{1} << 20;

// Terms read while a block of outputs runs through a run of frames, small
// enough to stay in the L2 cache.
constexpr std::size_t kDirectBlockTerms = std::size_t{1} << 14;

// Bytes of frame elements a run holds: when the terms are made once per call,
// enough to read the table from memory only once per 64 frames; when they are
// made per run, as many as the sines and cosines need to be shared by.
constexpr std::size_t kDirectRunBytes = std::size_t{1} << 21;
constexpr std::size_t kMaxDirectRunFrames = 64;
constexpr std::size_t kDirectBlockedRunBytes = std::size_t{1} << 24;

// The outputs of the frame group x[0 .. n) whose plain sum met a NaN (only
// the real part counts when real_only), redone lane by lane with the
// library's product from the terms of output r at t + r * n. Where the
// library's product would differ from the plain formula, a product has a NaN
// part, and that NaN stays in the sum: sums free of NaN are exactly the
// library's. The library's product departs from the plain formula only when
// both parts of the formula are NaN, so a part that is not NaN is the
// library's whatever the other part: an output whose real part is not NaN
// keeps it when only real parts are wanted.
template <std::size_t W>
[[gnu::noinline, gnu::cold]] void exact_outputs(const Lanes<W>* x, std::size_t n, const Complex* t, std::size_t count,
                                                bool inverse, bool real_only, Lanes<W>* out) {
    ComplexVector lane;
    for (std::size_t l = 0; l < W; ++l) {
        for (std::size_t r = 0; r < count; ++r) {
            if (!std::isnan(out[r].re[l]) && (real_only || !std::isnan(out[r].im[l]))) {
                continue;
            }
            if (lane.empty()) {
                lane.resize(n);
                for (std::size_t j = 0; j < n; ++j) {
                    lane[j] = {x[j].re[l], x[j].im[l]};
                }
            }
            const Complex* row = t + r * n;
            const Complex y = direct_sum(lane.data(), n, [&](std::size_t j) { return row[j]; }, inverse);
            out[r].re[l] = y.real();
            if (!real_only) {
                out[r].im[l] = y.imag();
            }
        }
        lane.clear();
    }
}

}  // namespace

ComplexVector dft_direct(const ComplexVector& x, bool inverse) {
    ComplexVector out(x.size());
    dft_direct_into(x.data(), x.size(), out.data(), inverse);
    return out;
}

DirectFrames::DirectFrames(std::size_t n, std::size_t kept, std::size_t frames, bool inverse, bool real_only)
    : n_(n),
      outputs_per_frame_((kept + kDirectGroup - 1) / kDirectGroup * kDirectGroup),
      block_(std::min(outputs_per_frame_, std::max(kDirectGroup, kDirectBlockTerms / n / kDirectGroup * kDirectGroup))),
      inverse_(inverse),
      real_only_(real_only),
      whole_table_(outputs_per_frame_ <= kMaxDirectTable / n),
      quads_(frames > 2 && wide_lanes()) {
    terms_.resize((whole_table_ ? outputs_per_frame_ : block_) * n);
    products_.resize(n);
    unmatched_.resize(n);
    if (whole_table_) {
        make_terms(0, outputs_per_frame_);
    }
    const std::size_t width = quads_ ? 4 : 2;
    const std::size_t group_bytes = n * width * 2 * sizeof(double);
    const std::size_t most = whole_table_ ? std::min(kDirectRunBytes / group_bytes, kMaxDirectRunFrames / width)
                                          : kDirectBlockedRunBytes / group_bytes;
    batch_ = std::max<std::size_t>(1, std::min(most, (frames + width - 1) / width));
    if (quads_) {
        quad_inputs_.assign(batch_, FrameQuad(n));
        quad_outputs_.assign(batch_, FrameQuad(outputs_per_frame_));
    } else {
        pair_inputs_.assign(batch_, FramePair(n));
        pair_outputs_.assign(batch_, FramePair(outputs_per_frame_));
    }
}

// The terms of outputs k_first .. k_first + k_count - 1, each with the bits
// of direct_term, taken from a pair held whose angle is the same double
// where one is known to be:
// - an even output k = 2m, for j < n / 2, from the pair (2j, m): fl(k s) =
//   2 fl(m s) exactly (a product by 2 is exact, and |m s| >= 2 pi is far
//   from overflow and underflow), so j fl(k s) and 2j fl(m s) are the same
//   real number and round to the same double;
// - a pair (j, k) with j < k whose product fl(j fl(k s)) has the bits of
//   fl(k fl(j s)), from the pair (k, j) of output j (about two in three do).
// The angle fl(y / n) of the same y is the same argument of the same call.
// That leaves about 55 % of the pairs to the library.
void DirectFrames::make_terms(std::size_t k_first, std::size_t k_count) {
    const double s = direct_sign(inverse_);
    const auto nd = static_cast<double>(n_);
    const std::size_t k_held = whole_table_ ? 0 : k_first;
    const auto held = [&](std::size_t k) { return terms_.data() + (k - k_held) * n_; };
    for (std::size_t k = k_first; k < k_first + k_count; ++k) {
        Complex* row = held(k);
        const auto kd = static_cast<double>(k);
        const double c = kd * s;
        std::size_t j = 0;
        if (k >= 2 && k % 2 == 0 && k / 2 >= k_held) {
            const Complex* half = held(k / 2);
            for (; 2 * j < n_; ++j) {
                row[j] = half[2 * j];
            }
        }
        // The pairs (k, j) of outputs j in [k_held, k) are held: their terms
        // are copied without a test per pair, and the pairs whose products
        // differ are listed and then made, so that the sines and cosines
        // wait on no branch that chance decides.
        const std::size_t swapped_first = std::max(j, k_held);
        const std::size_t swapped_end = k < n_ ? std::max(k, swapped_first) : swapped_first;
        for (; j < swapped_first; ++j) {
            row[j] = angle_term(static_cast<double>(j) * c, nd);
        }
        std::size_t listed = 0;
        for (; j < swapped_end; ++j) {
            const auto jd = static_cast<double>(j);
            const double y = jd * c;
            row[j] = held(j)[k];
            products_[j] = y;
            unmatched_[listed] = j;
            listed += std::bit_cast<std::uint64_t>(y) != std::bit_cast<std::uint64_t>(kd * (jd * s)) ? 1 : 0;
        }
        for (std::size_t i = 0; i < listed; ++i) {
            row[unmatched_[i]] = angle_term(products_[unmatched_[i]], nd);
        }
        for (; j < n_; ++j) {
            row[j] = angle_term(static_cast<double>(j) * c, nd);
        }
    }
}

// Each block of outputs runs through every group of the run while its terms
// stay in cache; the lanes' sums are checked for NaN in registers, and only a
// block that met one is looked through for the outputs to redo.
template <std::size_t W>
void DirectFrames::run_blocks(std::size_t count, Interrupt& interrupt) {
    std::vector<std::vector<Lanes<W>>>& inputs = buffers<W>(pair_inputs_, quad_inputs_);
    std::vector<std::vector<Lanes<W>>>& outputs = buffers<W>(pair_outputs_, quad_outputs_);
    std::vector<const Lanes<W>*> x(count);
    std::vector<Lanes<W>*> out(count);
    for (std::size_t p = 0; p < count; ++p) {
        x[p] = inputs[p].data();
    }
    for (std::size_t k = 0; k < outputs_per_frame_; k += block_) {
        interrupt.poll();
        const std::size_t k_count = std::min(block_, outputs_per_frame_ - k);
        if (!whole_table_) {
            make_terms(k, k_count);
        }
        const Complex* t = terms_.data() + (whole_table_ ? k * n_ : 0);
        for (std::size_t p = 0; p < count; ++p) {
            out[p] = outputs[p].data() + k;
        }
        const DirectBlock block{reinterpret_cast<const double*>(t), n_, k_count, count, inverse_, real_only_};
        if (lane_kernels<DirectKernels<W>, W>().direct(x.data(), out.data(), block)) {
            for (std::size_t p = 0; p < count; ++p) {
                exact_outputs(x[p], n_, t, k_count, inverse_, real_only_, out[p]);
            }
        }
    }
}

// A build without the AVX2 units never has quads.
void DirectFrames::run(std::size_t count, Interrupt& interrupt) {
    if (quads_) {
        run_blocks<4>(count, interrupt);
    } else {
        run_blocks<2>(count, interrupt);
    }
}

std::complex<double> direct_transform_term(std::size_t j, std::size_t k, std::size_t n, bool inverse) {
    return direct_term(j, k, static_cast<double>(n), direct_sign(inverse));
}

// The library's value of each term is within 2u + gamma(4) max_angle of the
// exact angle's (the derivative of sine and cosine is at most 1), and the
// products and the recursive sum add at most gamma(terms) sum |x_j| (the terms
// are at most 1).
double direct_dft_rate(double terms, double max_angle) {
    return rounding_gamma(terms) + kLibraryTrigError + rounding_gamma(4.0) * max_angle;
}

}  // namespace movari
