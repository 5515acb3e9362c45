#include "gabor/chirp_frames.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/constants.hpp"
#include "transforms/chirp.hpp"
#include "transforms/direct_dft.hpp"
#include "transforms/mixed_radix.hpp"
#include "transforms/rounding.hpp"
#include "transforms/transform_plan.hpp"

namespace movari {

// Every stored value is the single-precision rounding of a direct sum: for
// frame x (n = n_fft samples, x_j = 0 from win_len on), bin k and either part,
//     d = sum_j x_j cos(t_j)  or  sum_j x_j sin(t_j),  t_j = fl(fl(j fl(k s)) / n),
// summed from 0.0 in increasing j, s = -2pi. (The frames are real: the plain
// complex product adds a zero to each term, which changes no sum, as a sum
// from +0.0 is never -0.0; the zero samples from win_len on change nothing
// either.) Frames are transformed two at a time, z = x + i x': directly by
// the mixed-radix engine (transforms/mixed_radix.hpp) when n = 2^a 3^b 5^c,
// two or four such pairs side by side in lanes, else by the chirp transform
// of transforms/chirp.hpp with m = K = n; a value v of the fast result is
// within a proven E of d. Rounding to nearest is monotone, so when
// v - E and v + E round to the same single-precision value, sign included, d
// rounds to that value; every other value is formed by its direct sum with
// the terms of direct_transform_term, or, where they are more than half of a
// frame's values, the whole frame by the direct transform. The arithmetic
// model (u, g(m), the library's sine and cosine within 2u) is that of
// transforms/rounding.hpp.
//
// 1. The direct sum is within dd = S1 direct_dft_rate(win_len, 0) +
//    g(4) (6.2832 k / n) W of the exact DFT value X_k (plus n 2^-1075 for
//    underflow), S1 >= sum |x_j| and W >= sum j |x_j|: the win_len products
//    and their sum add g(win_len) S1 (the zeros beyond add nothing), the
//    library 2u S1, and the angle, which carries four relative errors (the
//    constant 2pi and three roundings), is within g(4) |t_j| of exact, with
//    |t_j| <= 2pi j k / n.
//
// 2. The fast transform. Its proven bound (the chirp transform's error()
//    and underflow(), transforms/chirp.hpp, for m = K = n; the mixed-radix
//    transform's error() eps and underflow() uf, transforms/mixed_radix.hpp,
//    whose 2-norm bound eps sqrt(n) |z|_2 + uf bounds every value, for finite
//    inputs with sqrt(n) |z|_2 <= 2^1020, here below 2^516) puts every
//    computed Z~_k within dz of Z_k, given N2 >= |z|_2 and S1z >= sum |z_j|.
//    The packing z = x + i x' is exact.
//
// 3. The two frames. X_k = (Z_k + conj Z_{n-k}) / 2 and
//    X'_k = (Z_k - conj Z_{n-k}) / (2i), indices modulo n: each part is a
//    half-sum of parts of two values of Z, so the computed part v is within
//    dz + u |v| of the exact one (the halving is exact).
//
// 4. Underflow. The direct sum's own is at most n 2^-1074, that of W less
//    still; with the fast transform's (in dz for the mixed-radix transform,
//    2^-1020 for the chirp transform) all of it is below 2^-1000.
//
// So |v - d| <= E = dz + u |v| + dd + 2^-1000. The
// bound is evaluated in floating point, where each term, a few dozen
// roundings of positive numbers, stays above (1 - 2^-40) of its value: the
// interval is taken as v -+ e with e = (dz + dd) (1 + 2^-16) + 2^-49 |v| +
// 2^-1000, which also covers the rounding of v -+ e itself. Nothing
// overflows while S1 <= 2^500.

namespace {

using Complex = std::complex<double>;

// Frames of this many samples or more per batch (at least two frames).
constexpr std::size_t kBatchSamples = std::size_t{1} << 17;
constexpr std::size_t kMaxBatchFrames = 64;

// Terms of the direct sums kept for the whole call up to this many (16 MB).
constexpr std::size_t kMaxTableTerms = std::size_t{1} << 20;

// The largest frame 1-norm the bound covers.
constexpr double kMaxNorm = 0x1p500;

constexpr double kUnderflow = 0x1p-1000;

static_assert(ChirpTransform::underflow() + 0x1p-1045 <= kUnderflow, "point 4: the chirp's and the sums' underflow");

// The frame pairs through the chirp transform of m = K = n, one pair a call.
class ChirpPlan {
public:
    ChirpPlan(std::size_t n, WorkMeter& meter) : transform_(n, n, meter), z_(n) {}

    static constexpr std::size_t group() { return 1; }

    // The DFT of z = x0 + i x1, x the frames (win_len samples each, one
    // or two), held until the next call.
    void transform(const double* x, std::size_t frames, std::size_t win_len, WorkMeter& meter) {
        z_.resize(win_len);
        for (std::size_t j = 0; j < win_len; ++j) {
            z_[j] = {x[j], frames > 1 ? x[win_len + j] : 0.0};
        }
        transform_(z_, values_, meter);
    }

    // Value k of the transform of the last call's pair (pair 0 only).
    Complex value(std::size_t, std::size_t k) const { return values_[k]; }

    // dz (point 2) for bounds n2 >= |z|_2 and s1 >= |z|_1; the underflow is
    // in kUnderflow.
    double error(double n2, double s1) const { return transform_.error(n2, s1); }

private:
    ChirpTransform transform_;
    ComplexVector z_;
    ComplexVector values_;
};

// The frames transformed directly by the mixed-radix engine, n =
// 2^a 3^b 5^c: the pairs side by side, two or four per call, one a lane.
class MixedPlan {
public:
    MixedPlan(std::size_t n, WorkMeter& meter)
        : n_(n), engine_(n, meter), rate_(engine_.error() * std::sqrt(static_cast<double>(n))),
          underflow_(engine_.underflow()) {}

    std::size_t group() const { return engine_.quads() ? 4 : 2; }

    // The DFTs of z_p = x_2p + i x_2p+1 (x the frames, win_len samples each,
    // zeros for missing ones), p < group(), held until the next call.
    void transform(const double* x, std::size_t frames, std::size_t win_len, WorkMeter&) {
        if (engine_.quads()) {
            fill_lanes(quads_, x, frames, win_len);
            engine_(quads_);
        } else {
            fill_lanes(pairs_, x, frames, win_len);
            engine_(pairs_);
        }
    }

    Complex value(std::size_t p, std::size_t k) const {
        return engine_.quads() ? Complex(quads_[k].re[p], quads_[k].im[p]) : Complex(pairs_[k].re[p], pairs_[k].im[p]);
    }

    // dz (point 2) for a bound n2 >= |z|_2.
    double error(double n2, double) const { return rate_ * n2 + underflow_; }

private:
    // Every element is written: the engine may hand back another buffer.
    template <std::size_t W>
    void fill_lanes(std::vector<Lanes<W>>& lanes, const double* x, std::size_t frames, std::size_t win_len) const {
        lanes.resize(n_);
        for (std::size_t p = 0; p < W; ++p) {
            const double* re = 2 * p < frames ? x + 2 * p * win_len : nullptr;
            const double* im = 2 * p + 1 < frames ? x + (2 * p + 1) * win_len : nullptr;
            for (std::size_t i = 0; i < win_len; ++i) {
                lanes[i].re[p] = re != nullptr ? re[i] : 0.0;
                lanes[i].im[p] = im != nullptr ? im[i] : 0.0;
            }
            for (std::size_t i = win_len; i < n_; ++i) {
                lanes[i].re[p] = 0.0;
                lanes[i].im[p] = 0.0;
            }
        }
    }

    std::size_t n_;
    MixedRadixTransform engine_;
    double rate_;  // eps sqrt(n)
    double underflow_;
    FramePair pairs_;
    FrameQuad quads_;
};

// Whether every real within e of v rounds to one single-precision value,
// which is then in f (see the derivation above for e). The ends of an
// interval around 0 differ in sign, and so do their roundings, but for a lower
// end of +0.0, above which the direct sum, never -0.0, rounds to +0.0 too.
bool decided(double v, double e, float& f) {
    const double lo = v - e;
    const double hi = v + e;
    const auto flo = static_cast<float>(lo);
    const auto fhi = static_cast<float>(hi);
    if (std::bit_cast<std::uint32_t>(flo) != std::bit_cast<std::uint32_t>(fhi)) {
        return false;
    }
    f = flo;
    return true;
}

// Pending values summed side by side: independent sums, each still in order of j.
constexpr std::size_t kSumGroup = 4;

// The terms of the direct sums for j < win_len, a row per bin (the cosines,
// then the sines), made only for the bins asked for: kept for the whole call
// when all rows would fit in kMaxTableTerms, else in one of kSumGroup slots,
// where a row stays until kSumGroup other rows have been asked for.
//
// Kept rows share sine-cosine evaluations: term(j, 2k) = term(2j, k)
// exactly, as doubling an operand doubles fl(k s) and fl(j fl(k s)) exactly
// (no overflow or underflow: the products are 0 or at least 2pi in
// magnitude), so the even terms of row k are the first half of row 2k when
// that row is made first: ask for the bins in decreasing order.
class TermRows {
public:
    TermRows(std::size_t n, std::size_t win_len, std::size_t bins)
        : n_(n), win_len_(win_len), bins_(bins), whole_(bins <= kMaxTableTerms / win_len) {
        if (!whole_) {
            terms_.resize(2 * kSumGroup * win_len);
            slot_bin_.assign(kSumGroup, bins);  // no row made
        }
        row_of_.assign(whole_ ? bins : 0, kNoRow);
        // Room for every row, so that a row never moves while it is read
        // (memory untouched until a row is made).
        terms_.reserve(whole_ ? 2 * bins * win_len : 0);
    }

    // The cosines of bin k's terms, followed by their sines; slot is ignored
    // for kept rows.
    const double* row(std::size_t k, std::size_t slot, WorkMeter& meter) {
        if (!whole_) {
            double* t = terms_.data() + 2 * (slot % kSumGroup) * win_len_;
            if (slot_bin_[slot % kSumGroup] != k) {
                make_row(k, t, nullptr, meter);
                slot_bin_[slot % kSumGroup] = k;
            }
            return t;
        }
        if (row_of_[k] == kNoRow) {
            row_of_[k] = terms_.size();
            terms_.resize(terms_.size() + 2 * win_len_);
            const bool doubled_made = k != 0 && 2 * k < bins_ && row_of_[2 * k] != kNoRow;
            make_row(k, terms_.data() + row_of_[k], doubled_made ? terms_.data() + row_of_[2 * k] : nullptr, meter);
        }
        return terms_.data() + row_of_[k];
    }

private:
    static constexpr std::size_t kNoRow = ~std::size_t{0};

    // Row k into t, its even terms from row 2k (doubled) when given.
    void make_row(std::size_t k, double* t, const double* doubled, WorkMeter& meter) const {
        const std::size_t step = doubled != nullptr ? 2 : 1;
        for (std::size_t j = doubled != nullptr ? 1 : 0; j < win_len_; j += step) {
            const Complex term = direct_transform_term(j, k, n_, false);
            t[j] = term.real();
            t[win_len_ + j] = term.imag();
        }
        if (doubled != nullptr) {
            for (std::size_t j = 0; j < win_len_; j += 2) {
                t[j] = doubled[j / 2];
                t[win_len_ + j] = doubled[win_len_ + j / 2];
            }
        }
        meter.add(win_len_);
    }

    std::size_t n_;
    std::size_t win_len_;
    std::size_t bins_;
    bool whole_;
    std::vector<double> terms_;
    std::vector<std::size_t> row_of_;    // kept rows: where bin k's row starts in terms_
    std::vector<std::size_t> slot_bin_;  // slots: the bin whose terms each slot holds
};

// A value left to its direct sum: frame (index in the batch), bin and part.
struct Pending {
    std::size_t k;
    std::size_t frame;
    std::size_t part;  // 0 real, 1 imaginary
};

// The frames of a batch that the chirp transform takes, with their samples.
struct Batch {
    std::vector<double> samples;  // win_len samples a frame
    std::vector<std::size_t> held;  // the series frame of each
    std::vector<NormBounds> norms;
    std::vector<double> moments;  // W >= sum j |x_j| of each (point 1)
    std::vector<Pending> pending;
    std::vector<std::size_t> handed;  // series frames left to the direct transform after all
};

// Windows frames f0 .. f1 - 1 into the batch; a frame of zeros gets its row
// here and one the bound does not cover is left to the direct transform.
void fill_batch(const std::vector<double>& series, const std::vector<double>& window, const StftFraming& framing,
                std::size_t f0, std::size_t f1, Batch& batch, std::span<std::complex<float>> out,
                std::vector<std::size_t>& direct_frames) {
    const std::size_t wl = framing.win_len;
    const std::size_t bins = framing.bins();
    batch.held.clear();
    batch.norms.clear();
    batch.moments.clear();
    batch.pending.clear();
    batch.handed.clear();
    for (std::size_t f = f0; f < f1; ++f) {
        double* x = batch.samples.data() + batch.held.size() * wl;
        const std::size_t s = f * framing.hop;
        for (std::size_t i = 0; i < wl; ++i) {
            x[i] = (s + i < series.size() ? series[s + i] : 0.0) * window[i];
        }
        const NormBounds b = norm_bounds(x, wl);
        if (!(b.l1 <= kMaxNorm)) {
            direct_frames.push_back(f);  // also a frame with a product that is not finite
        } else if (b.l1 == 0.0) {
            // Every product is a zero, and a sum of zeros from +0.0 is +0.0.
            const auto row = out.begin() + static_cast<std::ptrdiff_t>(f * bins);
            std::fill(row, row + static_cast<std::ptrdiff_t>(bins), std::complex<float>(0.0f, 0.0f));
        } else {
            // Positive terms in order: within g(win_len) of their sum.
            double moment = 0.0;
            for (std::size_t j = 0; j < wl; ++j) {
                moment += static_cast<double>(j) * std::fabs(x[j]);
            }
            batch.held.push_back(f);
            batch.norms.push_back(b);
            batch.moments.push_back(moment * (1.0 + 2.0 * rounding_gamma(static_cast<double>(wl) + 2.0)));
        }
    }
}

// The angles' part of dd for bin k, relative to W (point 1).
std::vector<double> angle_rates(std::size_t n) {
    std::vector<double> rate(n / 2 + 1);
    for (std::size_t k = 0; k < rate.size(); ++k) {
        rate[k] = rounding_gamma(4.0) * (6.2832 * static_cast<double>(k) / static_cast<double>(n));
    }
    return rate;
}

// The held frames two at a time through the plan's transform (ChirpPlan or
// MixedPlan), group() pairs per call: each value the bound decides is
// stored, the others are left pending.
template <class Plan>
void fast_pairs(Plan& plan, const std::vector<double>& angle_rate, const StftFraming& framing, Batch& batch,
                float* stored, WorkMeter& meter) {
    const std::size_t n = framing.n_fft;
    const std::size_t wl = framing.win_len;
    const std::size_t bins = framing.bins();
    const std::vector<NormBounds>& norms = batch.norms;
    const double sum_rate = direct_dft_rate(static_cast<double>(wl), 0.0);
    const std::size_t per_call = 2 * plan.group();
    for (std::size_t h = 0; h < batch.held.size(); h += 2) {
        if (h % per_call == 0) {
            plan.transform(batch.samples.data() + h * wl, std::min(per_call, batch.held.size() - h), wl, meter);
            meter.add(per_call * n);
        }
        const std::size_t lane = h % per_call / 2;
        const bool second = h + 1 < batch.held.size();
        // The norms of the pair: 2^-1070 covers the squares' underflow, and
        // the last factors the roundings.
        const double l2_0 = norms[h].l2;
        const double l2_1 = second ? norms[h + 1].l2 : 0.0;
        const double pair_l2 = second ? std::sqrt(l2_0 * l2_0 + l2_1 * l2_1 + 0x1p-1070) * (1.0 + 4.0 * kUnit) : l2_0;
        const double pair_l1 = second ? (norms[h].l1 + norms[h + 1].l1) * (1.0 + 4.0 * kUnit) : norms[h].l1;
        const double dz = plan.error(pair_l2, pair_l1);
        for (std::size_t f = 0; f < (second ? 2u : 1u); ++f) {
            const std::size_t frame = h + f;
            const std::size_t first_pending = batch.pending.size();
            const double l1 = norms[frame].l1;
            const double moment = batch.moments[frame];
            float* row = stored + 2 * batch.held[frame] * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                const Complex zk = plan.value(lane, k);
                const Complex zq = plan.value(lane, k == 0 ? 0 : n - k);
                const double re = f == 0 ? (zk.real() + zq.real()) * 0.5 : (zk.imag() + zq.imag()) * 0.5;
                const double im = f == 0 ? (zk.imag() - zq.imag()) * 0.5 : (zq.real() - zk.real()) * 0.5;
                const double dd = l1 * sum_rate + moment * angle_rate[k];
                const double base = (dz + dd) * (1.0 + 0x1p-16) + kUnderflow;
                if (!decided(re, base + 0x1p-49 * std::fabs(re), row[2 * k])) {
                    batch.pending.push_back({k, frame, 0});
                }
                if (k == 0) {
                    // Bin 0's terms are the cosine and sine of -0.0, (1, -0.0)
                    // exactly, so its imaginary sum is a sum of zeros: +0.0.
                    row[1] = 0.0f;
                } else if (!decided(im, base + 0x1p-49 * std::fabs(im), row[2 * k + 1])) {
                    batch.pending.push_back({k, frame, 1});
                }
            }
            // The direct transform forms a whole frame faster than its values one by one.
            if (batch.pending.size() - first_pending > bins) {
                batch.pending.resize(first_pending);
                batch.handed.push_back(batch.held[frame]);
            }
        }
    }
}

// The pending values by their direct sums, kSumGroup at a time in
// decreasing order of bin, so that a bin's row of terms is made once per
// batch, after the row of twice its bin.
void direct_values(TermRows& terms, const StftFraming& framing, Batch& batch, float* stored, WorkMeter& meter) {
    const std::size_t wl = framing.win_len;
    const std::size_t bins = framing.bins();
    std::vector<Pending>& pending = batch.pending;
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.k > b.k; });
    std::size_t slot = 0;  // counts the bins met
    for (std::size_t i = 0; i < pending.size(); i += kSumGroup) {
        const std::size_t count = std::min(kSumGroup, pending.size() - i);
        const double* x[kSumGroup];
        const double* t[kSumGroup];  // the cosine or the sine of each term
        for (std::size_t g = 0; g < kSumGroup; ++g) {
            const std::size_t e = i + std::min(g, count - 1);  // a short group repeats its last value
            const Pending& v = pending[e];
            if (g < count && e > 0 && pending[e - 1].k != v.k) {
                ++slot;
            }
            x[g] = batch.samples.data() + v.frame * wl;
            t[g] = terms.row(v.k, slot, meter) + v.part * wl;
        }
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (std::size_t j = 0; j < wl; ++j) {
            s0 += x[0][j] * t[0][j];
            s1 += x[1][j] * t[1][j];
            s2 += x[2][j] * t[2][j];
            s3 += x[3][j] * t[3][j];
        }
        const double sums[kSumGroup] = {s0, s1, s2, s3};
        for (std::size_t g = 0; g < count; ++g) {
            const Pending& v = pending[i + g];
            stored[2 * (batch.held[v.frame] * bins + v.k) + v.part] = static_cast<float>(sums[g]);
        }
        meter.add(count * wl);
    }
}

// The frames through plan, the values it leaves to their direct sums, and
// the frames it leaves to the direct transform into result.
template <class Plan>
void fast_frames(Plan& plan, const std::vector<double>& series, const std::vector<double>& window,
                 const StftFraming& framing, std::span<std::complex<float>> out, WorkMeter& meter,
                 ChirpFramesResult& result) {
    const std::size_t n = framing.n_fft;
    const std::size_t n_frames = stft_frame_count(series.size(), framing);
    TermRows terms(n, framing.win_len, framing.bins());
    auto* stored = reinterpret_cast<float*>(out.data());  // a complex<float> is its two parts
    // Whole calls of the plan's transform per batch.
    const std::size_t per_call = 2 * plan.group();
    const std::size_t per_batch = (std::clamp(kBatchSamples / n, std::size_t{2}, kMaxBatchFrames) + per_call - 1) /
                                  per_call * per_call;
    const std::vector<double> angle_rate = angle_rates(n);
    Batch batch;
    batch.samples.resize(per_batch * framing.win_len);
    for (std::size_t f0 = 0; f0 < n_frames; f0 += per_batch) {
        fill_batch(series, window, framing, f0, std::min(n_frames, f0 + per_batch), batch, out, result.direct_frames);
        fast_pairs(plan, angle_rate, framing, batch, stored, meter);
        direct_values(terms, framing, batch, stored, meter);
        result.recomputed += batch.pending.size();
        result.direct_frames.insert(result.direct_frames.end(), batch.handed.begin(), batch.handed.end());
        // A batch the bound left wholly undecided (a tone, a smooth series:
        // values far below their frames' 1-norms) spent its chirp transforms
        // for nothing, and the next ones most likely would too: the rest of
        // the call goes to the direct transform, which gives the same bits.
        if (!batch.held.empty() && batch.handed.size() == batch.held.size()) {
            for (std::size_t f = f0 + per_batch; f < n_frames; ++f) {
                result.direct_frames.push_back(f);
            }
            break;
        }
    }
}

}  // namespace

ChirpFramesResult chirp_frames(const std::vector<double>& series, const std::vector<double>& window,
                               const StftFraming& framing, std::span<std::complex<float>> out, Interrupt& interrupt) {
    const std::size_t n = framing.n_fft;
    const std::size_t n_frames = stft_frame_count(series.size(), framing);
    ChirpFramesResult result;
    WorkMeter meter(interrupt);
    switch (TransformPlan(n, false).bounded()) {
    case Algorithm::mixed_radix: {
        MixedPlan plan(n, meter);
        fast_frames(plan, series, window, framing, out, meter, result);
        break;
    }
    case Algorithm::chirp: {
        ChirpPlan plan(n, meter);
        fast_frames(plan, series, window, framing, out, meter, result);
        break;
    }
    default:
        for (std::size_t f = 0; f < n_frames; ++f) {
            result.direct_frames.push_back(f);
        }
        return result;
    }
    std::sort(result.direct_frames.begin(), result.direct_frames.end());
    return result;
}

}  // namespace movari
