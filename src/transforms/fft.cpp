#include "transforms/fft.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "transforms/rounding.hpp"
#include "transforms/direct_dft.hpp"
#include "transforms/radix2_butterflies.hpp"

namespace movari {

template <>
const Radix2Kernels<2> LaneTable<Radix2Kernels<2>, 2>::table = radix2_kernels<Double2>;

namespace {

using Complex = std::complex<double>;

// Radix-2 frames longer than this get no tables: the tables take several
// times the frame's own memory, which for a huge frame would exhaust memory
// long before the frame does.
constexpr std::size_t kMaxTabledLength = std::size_t{1} << 20;

// Frames up to this length are transformed two at a time.
constexpr std::size_t kMaxPairedLength = std::size_t{1} << 16;
static_assert(kMaxPairedLength <= std::size_t{1} << 16, "BoundScreen covers lengths up to 2^16, 32-bit positions");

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

// rev(i) for i < n, n a power of two with 32-bit positions: rev(i / 2)
// shifted down, with the lowest bit of i put on top.
std::vector<std::uint32_t> bit_reversal(std::size_t n) {
    std::vector<std::uint32_t> rev(n);
    for (std::size_t i = 1; i < n; ++i) {
        rev[i] = (rev[i / 2] >> 1) | static_cast<std::uint32_t>((i & 1) * (n / 2));
    }
    return rev;
}

// The exchanges (i, rev(i)) with i <= rev(i) of the bit reversal rev of n
// elements (bit_reversal); those with i = rev(i) leave an element in place,
// so that every element is named. They are independent, and are listed so
// that one exchange and the next touch positions apart in
// their low bits: with i = t + a 2^h + b (b its low h bits, a the next h, h
// half the number of bits rounded down, t the top bit if that number is odd),
// along the diagonals b - a = d (mod 2^h), a rising, so that from one to the
// next both b, the low bits of i, and rev(a), the low bits of rev(i), change.
// Listed by i, positions 4 KB apart follow each other, which the processor
// takes for possible dependences of a load on an earlier store.
std::vector<ReversalSwap> reversal_swaps(const std::vector<std::uint32_t>& rev) {
    const std::size_t n = rev.size();
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n) {
        ++bits;
    }
    const std::size_t side = std::size_t{1} << (bits / 2);
    // Every i is written and kept where i <= rev(i), without a branch the
    // processor could not predict: (n + p) / 2 are kept, p <= 2 side the
    // number of i = rev(i).
    std::vector<ReversalSwap> swaps(n / 2 + side + 1);
    std::size_t kept = 0;
    for (std::size_t t = 0; t < n; t += side * side) {
        for (std::size_t d = 0; d < side; ++d) {
            for (std::size_t a = 0; a < side; ++a) {
                const std::size_t i = t + a * side + ((a + d) & (side - 1));
                swaps[kept] = {static_cast<std::uint32_t>(i), rev[i]};
                kept += static_cast<std::size_t>(i <= rev[i]);
            }
        }
    }
    swaps.resize(kept);
    return swaps;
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

// The last stage of two frames transformed by halves (the pair path with
// four-double lanes): butterfly j between element j of the first halves of
// both frames (lanes 0 and 1 of q[j]) and of their second halves (lanes 2
// and 3), with twiddle tw[j], written to out[j] and out[j + half].
struct HalvesGroup {
    template <class Exact>
    bool operator()(Exact, const LaneQuad* q, LanePair* out, std::size_t j, std::size_t half,
                    const LaneTwiddle* tw) const {
        Mask2 nan = Mask2::none();
        LaneValue<Double2> lo{Double2::load(q[j].re), Double2::load(q[j].im)};
        LaneValue<Double2> hi{Double2::load(q[j].re + 2), Double2::load(q[j].im + 2)};
        butterfly<Exact>(lo, hi, Double2::load(tw[j].c), Double2::load(tw[j].d), nan);
        if (nan.any()) {
            return true;
        }
        store(out[j], lo);
        store(out[j + half], hi);
        return false;
    }
};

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
        lane_transform<Double2, true>(lanes, half_block, tw, [&](std::size_t first, std::size_t size) {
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
        std::vector<std::uint32_t> rev = bit_reversal(n);
        swaps_ = reversal_swaps(rev);
        if (quads_) {
            reversal_ = std::move(rev);
        }
    }
}

void FrameTransform::operator()(ComplexVector& buf) {
    if (!tabled_) {
        fft_transform(buf, inverse_);
        return;
    }
    radix2_frame(buf.data(), n_, inverse_, twiddles_.data(), n_, block_.data(), nullptr);
}

void FrameTransform::operator()(FramePair& buf) {
    if (quads_ && n_ >= 4) {
        transform_pair_by_halves(buf);
        return;
    }
    lane_kernels<Radix2Kernels<2>, 2>().transform(buf.data(), n_, twiddles_.data(), swaps_.data(), swaps_.size(),
                                                  inverse_);
}

// After the bit reversal, position j < n / 2 of a frame holds element
// rev(j), which is even, and position j + n / 2 element rev(j) + 1, and
// the two halves are transforms of n / 2 elements of their own up to the last
// stage. The four halves of the two frames go through those stages side by
// side with four-double lanes, at about half the cost of four frames, and the
// last stage joins them: every butterfly takes the values it takes in
// transform_lanes. The buffer of the halves is made by the first pair.
void FrameTransform::transform_pair_by_halves(FramePair& buf) {
    const std::size_t half = n_ / 2;
    halves_.resize(half);
    BoundScreen<Double2> screen;
    for (std::size_t j = 0; j < half; ++j) {
        const LaneValue<Double2> even = load<Double2>(buf[reversal_[j]]);
        const LaneValue<Double2> odd = load<Double2>(buf[reversal_[j] + 1]);
        screen.add(even, odd);
        even.re.store(halves_[j].re);
        odd.re.store(halves_[j].re + 2);
        even.im.store(halves_[j].im);
        odd.im.store(halves_[j].im + 2);
    }
    lane_kernels<Radix2Kernels<4>, 4>().transform_reversed(halves_.data(), half, twiddles_.data(), screen.bounded());
    const LaneQuad* halves = halves_.data();
    for (std::size_t j = 0; j < half; ++j) {
        guarded<HalvesGroup>(halves, buf.data(), j, half, twiddles_.data() + (half - 1));
    }
    if (inverse_) {
        scale_lanes<Double2>(buf.data(), n_);
    }
}

// A build without the AVX2 units never has quads(), so never gets here.
void FrameTransform::operator()(FrameQuad& buf) {
    lane_kernels<Radix2Kernels<4>, 4>().transform(buf.data(), n_, twiddles_.data(), swaps_.data(), swaps_.size(),
                                                  inverse_);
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

// Stage len advances its twiddles by w <- w r from w = 1, so an a priori
// bound would grow linearly with len; the error is measured instead. The
// distance of every twiddle from exp(-2 pi i j / len) is compared with the
// library's cosine and sine of -fl(kTwoPi j) / len, an angle within 1.04u pi
// of exact (the constant and one rounding; the division is exact), so within
// sqrt2 (2u + 3.3u) <= 7.5u of the exact values. The largest |re| + |im| of
// the differences (each computed within u of its value), raised by 8u of
// itself, plus 7.5u bounds the error of every twiddle of the stage.
double radix2_stage_twiddle_error(std::size_t len) {
    const ComplexVector w = radix2_stage_twiddles(len, false);
    const double lend = static_cast<double>(len);
    double largest = 0.0;
    for (std::size_t j = 0; j < w.size(); ++j) {
        const double angle = -(kTwoPi * static_cast<double>(j)) / lend;
        const double distance = std::fabs(w[j].real() - std::cos(angle)) + std::fabs(w[j].imag() - std::sin(angle));
        largest = std::max(largest, distance);
    }
    return largest * (1.0 + 8.0 * kUnit) + 7.5 * kUnit;
}

// A transform of length M = 2^L runs L stages of butterflies
// (p, q) = (lo + w hi, lo - w hi) on the bit-reversed input; stage len takes
// the twiddles radix2_stage_twiddles(len), within mu_s =
// radix2_stage_twiddle_error(len) of exact. The product by a twiddle is
// within eps_t = mu_s + sqrt2 g(2) (1 + mu_s) of w hi times |hi|, the sums
// add u of their result, and the exact stage multiplies the 2-norm by sqrt2,
// so a stage adds at most eta_s sqrt2 |input|, eta_s = (1 + u) eps_t + u; by
// induction the computed transform of a is within eps |F a|_2,
//     eps = prod (1 + eta_s) - 1 <= S (1 + S),  S = sum eta_s <= 1.
double radix2_error(std::size_t M, WorkMeter& meter) {
    const double g2 = kSqrt2 * rounding_gamma(2.0);
    double sum = 0.0;
    for (std::size_t len = 2; len <= M; len *= 2) {
        const double mu = radix2_stage_twiddle_error(len);
        sum += (1.0 + kUnit) * (mu + g2 * (1.0 + mu)) + kUnit;
        meter.add(len / 2);
    }
    return sum * (1.0 + sum);
}

}  // namespace movari
