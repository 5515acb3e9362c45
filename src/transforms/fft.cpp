#include "transforms/fft.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "transforms/radix2_butterflies.hpp"

namespace movari {

namespace {

using Complex = std::complex<double>;

// Radix-2 frames longer than this get no tables: the tables take several
// times the frame's own memory, which for a huge frame would exhaust memory
// long before the frame does.
constexpr std::size_t kMaxTabledLength = std::size_t{1} << 20;

// Frames up to this length are transformed two at a time.
constexpr std::size_t kMaxPairedLength = std::size_t{1} << 16;

// A single frame is transformed through its first stages in blocks of this
// many elements, small enough to stay in the L2 cache.
constexpr std::size_t kSingleBlock = std::size_t{1} << 14;

// Twiddles made at a time for a stage beyond the tables.
constexpr std::size_t kTwiddleChunk = std::size_t{1} << 12;

// ---- twiddles and the bit-reversal order ----

// The root of unity that advances the twiddles of stage len: the angle is
// divided first, then signed; one sine-cosine evaluation.
Complex stage_root(std::size_t len, bool inverse) {
    const double theta = (kTwoPi / static_cast<double>(len)) * (inverse ? 1.0 : -1.0);
    double sin_theta = 0.0;
    double cos_theta = 0.0;
    ::sincos(theta, &sin_theta, &cos_theta);
    return {cos_theta, sin_theta};
}

// count twiddles of a stage from w on: w, w * root, w * root * root, ...;
// w is left at the next one. Every block of a stage restarts its twiddle at 1
// and advances it by the same recurrence, so one sequence serves all blocks.
void advance_twiddles(Complex& w, Complex root, std::size_t count, LaneTwiddle* out) {
    for (std::size_t j = 0; j < count; ++j) {
        out[j] = {{w.real(), w.real()}, {w.imag(), w.imag()}};
        w = w * root;
    }
}

// The twiddles of the stages len = 2, 4, ..., last; stage len occupies
// [len/2 - 1, len - 1).
std::vector<LaneTwiddle> stage_twiddles(std::size_t last, bool inverse) {
    std::vector<LaneTwiddle> tw(last > 1 ? last - 1 : 0);
    for (std::size_t len = 2; len <= last; len <<= 1) {
        Complex w(1.0, 0.0);
        advance_twiddles(w, stage_root(len, inverse), len / 2, tw.data() + (len / 2 - 1));
    }
    return tw;
}

// One step of the bit-reversed counter: the j that follows j among 0 .. n - 1.
std::size_t next_reversed(std::size_t j, std::size_t n) {
    std::size_t bit = n / 2;
    while ((j & bit) != 0) {
        j ^= bit;
        bit /= 2;
    }
    return j ^ bit;
}

// Position i takes the element that was at rev[i].
std::vector<std::size_t> bit_reversal(std::size_t n) {
    std::vector<std::size_t> rev(n);
    std::size_t j = 0;
    for (std::size_t i = 1; i < n; ++i) {
        j = next_reversed(j, n);
        rev[i] = j;
    }
    return rev;
}

// ---- stages across the lanes ----

// Elements j and j1 of a complex array as the lanes of one value.
LaneValue<Double2> load_complex_pair(const Complex* a, std::size_t j, std::size_t j1) {
    const Double2 x = Double2::load(reinterpret_cast<const double*>(a + j));
    const Double2 y = Double2::load(reinterpret_cast<const double*>(a + j1));
    return {low_lanes(x, y), high_lanes(x, y)};
}

void store_complex_pair(Complex* a, std::size_t j, std::size_t j1, const LaneValue<Double2>& v) {
    low_lanes(v.re, v.im).store(reinterpret_cast<double*>(a + j));
    high_lanes(v.re, v.im).store(reinterpret_cast<double*>(a + j1));
}

// The butterflies j and j1 of a stage of one frame, j in lane 0 and j1 in
// lane 1, between lo[j] and hi[j] (likewise j1), written back there. They
// read lo and hi, or, where lanes is not null, element j of lanes (lo[j] in
// lane 0, hi[j] in lane 1).
struct AcrossGroup {
    template <class Exact>
    bool operator()(Exact, const LanePair* lanes, Complex* lo, Complex* hi, std::size_t j, std::size_t j1,
                    const LaneTwiddle* tw) const {
        Mask2 nan = Mask2::none();
        LaneValue<Double2> l;
        LaneValue<Double2> h;
        if (lanes != nullptr) {
            const LaneValue<Double2> x = load<Double2>(lanes[j]);
            const LaneValue<Double2> y = load<Double2>(lanes[j1]);
            l = {low_lanes(x.re, y.re), low_lanes(x.im, y.im)};
            h = {high_lanes(x.re, y.re), high_lanes(x.im, y.im)};
        } else {
            l = load_complex_pair(lo, j, j1);
            h = load_complex_pair(hi, j, j1);
        }
        const Double2 c = low_lanes(Double2::load(tw[j].c), Double2::load(tw[j1].c));
        const Double2 d = low_lanes(Double2::load(tw[j].d), Double2::load(tw[j1].d));
        butterfly<Exact>(l, h, c, d, nan);
        if (nan.any()) {
            return true;
        }
        store_complex_pair(lo, j, j1, l);
        store_complex_pair(hi, j, j1, h);
        return false;
    }
};

// One stage of a single frame: the butterflies j = 0 .. count - 1 between
// lo[j] and hi[j] with twiddle tw[j], two at a time across the lanes. For an
// odd count the last butterfly fills both lanes and is stored twice, with the
// same values.
void across_stage(const LanePair* lanes, Complex* lo, Complex* hi, std::size_t count, const LaneTwiddle* tw) {
    for (std::size_t j = 0; j < count; j += 2) {
        guarded<AcrossGroup>(lanes, lo, hi, j, std::min(j + 1, count - 1), tw);
    }
}

// ---- a single frame ----

// The inverse transform's 1 / n, on the real and the imaginary part.
void scale_if_inverse(Complex* a, std::size_t n, bool inverse) {
    if (!inverse) {
        return;
    }
    const Double2 rr = Double2::broadcast(1.0 / static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        auto* p = reinterpret_cast<double*>(a + i);
        (Double2::load(p) * rr).store(p);
    }
}

// The transform of a[0 .. n) in place, n a power of two. After the bit
// reversal the two halves of every block of `block` elements are independent
// transforms of block / 2 elements: they are gathered into the lanes of
// `lanes` and taken through their stages together, then the block's last
// stage and every later one run across the lanes, two butterflies at a time.
// Stages up to `tabled` take their twiddles from tw; later ones make theirs
// a chunk at a time in `chunk` (kTwiddleChunk entries).
void radix2_frame(Complex* a, std::size_t n, bool inverse, const LaneTwiddle* tw, std::size_t tabled,
                  LanePair* lanes, LaneTwiddle* chunk) {
    if (n < 2) {
        scale_if_inverse(a, n, inverse);
        return;
    }
    std::size_t r = 0;
    for (std::size_t i = 1; i < n; ++i) {
        r = next_reversed(r, n);
        if (i < r) {
            std::swap(a[i], a[r]);
        }
    }
    const std::size_t block = std::min(n, kSingleBlock);
    const std::size_t half_block = block / 2;
    for (std::size_t b = 0; b + 1 < n; b += block) {
        Complex* base = a + b;
        lane_transform<Double2>(lanes, half_block, tw, [&](std::size_t first, std::size_t size) {
            for (std::size_t j = first; j < first + size; ++j) {
                const LaneValue<Double2> v = load_complex_pair(base, j, j + half_block);
                store(lanes[j], v);
            }
        });
        across_stage(lanes, base, base + half_block, half_block, tw + (half_block - 1));
    }
    for (std::size_t len = 2 * block; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const auto run = [&](std::size_t j0, std::size_t count, const LaneTwiddle* t) {
            for (std::size_t b = 0; b < n; b += len) {
                across_stage(nullptr, a + b + j0, a + b + j0 + half, count, t);
            }
        };
        if (len <= tabled) {
            run(0, half, tw + (half - 1));
            continue;
        }
        const Complex root = stage_root(len, inverse);
        Complex w(1.0, 0.0);
        for (std::size_t j0 = 0; j0 < half; j0 += kTwiddleChunk) {
            const std::size_t count = std::min(kTwiddleChunk, half - j0);
            advance_twiddles(w, root, count, chunk);
            run(j0, count, chunk);
        }
    }
    scale_if_inverse(a, n, inverse);
}

// ---- the direct transform ----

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

// Whether frames go four at a time: where the build has the AVX2 unit, on a
// processor with AVX2 (asked once per process), or always in a build made to
// force that width.
bool wide_lanes() {
#if defined(MOVARI_AVX2_ALWAYS)
    return true;
#elif defined(MOVARI_AVX2_UNIT)
    static const bool has_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has_avx2;
#else
    return false;
#endif
}

}  // namespace

void library_product(double a, double b, double c, double d, double& re, double& im) {
    const Complex p = Complex(a, b) * Complex(c, d);
    re = p.real();
    im = p.imag();
}

bool is_power_of_two(std::size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

// The stages of the blocks take their twiddles from a table of one block's
// stages; later stages make theirs a chunk at a time, so the working memory
// stays within a few hundred kilobytes whatever n is.
void fft_radix2_inplace(ComplexVector& a, bool inverse) {
    const std::size_t n = a.size();
    const std::size_t block = std::min(n, kSingleBlock);
    const std::vector<LaneTwiddle> tw = stage_twiddles(block, inverse);
    FramePair lanes(block / 2);
    std::vector<LaneTwiddle> chunk(n > block ? kTwiddleChunk : 0);
    radix2_frame(a.data(), n, inverse, tw.data(), block, lanes.data(), chunk.data());
}

ComplexVector dft_direct(const ComplexVector& x, bool inverse) {
    ComplexVector out(x.size());
    dft_direct_into(x.data(), x.size(), out.data(), inverse);
    return out;
}

void fft_transform(ComplexVector& buf, bool inverse) {
    if (is_power_of_two(buf.size())) {
        fft_radix2_inplace(buf, inverse);
    } else {
        buf = dft_direct(buf, inverse);
    }
}

FrameTransform::FrameTransform(std::size_t n, bool inverse)
    : n_(n),
      inverse_(inverse),
      tabled_(is_power_of_two(n) && n <= kMaxTabledLength),
      paired_(tabled_ && n <= kMaxPairedLength),
      quads_(paired_ && wide_lanes()) {
    if (!tabled_) {
        return;
    }
    twiddles_ = stage_twiddles(n, inverse);
    block_.resize(std::min(n, kSingleBlock) / 2);
    if (paired_) {
        reversal_ = bit_reversal(n);
    }
}

void FrameTransform::operator()(ComplexVector& buf) {
    if (!tabled_) {
        fft_transform(buf, inverse_);
        return;
    }
    radix2_frame(buf.data(), n_, inverse_, twiddles_.data(), n_, block_.data(), nullptr);
}

// The output buffers are sized by the first call, so a transform used for
// one width holds only that width's.
void FrameTransform::operator()(FramePair& buf) {
    pair_output_.resize(n_);
    transform_lanes<Double2>(buf.data(), pair_output_.data(), n_, twiddles_.data(), reversal_.data(), inverse_);
    buf.swap(pair_output_);
}

// A build without the AVX2 unit never has quads(), so never gets here.
void FrameTransform::operator()(FrameQuad& buf) {
#if defined(MOVARI_AVX2_UNIT)
    quad_output_.resize(n_);
    avx2::transform_quad(buf.data(), quad_output_.data(), n_, twiddles_.data(), reversal_.data(), inverse_);
    buf.swap(quad_output_);
#else
    static_cast<void>(buf);
#endif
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

ComplexVector radix2_stage_twiddles(std::size_t len, bool inverse) {
    std::vector<LaneTwiddle> lanes(len / 2);
    Complex w(1.0, 0.0);
    advance_twiddles(w, stage_root(len, inverse), len / 2, lanes.data());
    ComplexVector t(len / 2);
    for (std::size_t j = 0; j < len / 2; ++j) {
        t[j] = {lanes[j].c[0], lanes[j].d[0]};
    }
    return t;
}

}  // namespace movari
