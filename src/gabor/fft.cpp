#include "gabor/fft.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace movari {

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool is_power_of_two(std::size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

// Two doubles in one register: a complex number (real, imaginary), or a
// twiddle half laid out for the butterflies.
typedef double Pair __attribute__((vector_size(16)));
typedef double UnalignedPair __attribute__((vector_size(16), aligned(8), may_alias));

Pair load_pair(const void* p) { return *static_cast<const UnalignedPair*>(p); }

void store_pair(void* p, Pair v) { *static_cast<UnalignedPair*>(p) = v; }

// Radix-2 frames longer than this are transformed in place without tables:
// the tables and the output buffer take several times the frame's own memory,
// which for a huge frame would exhaust memory long before the frame does.
constexpr std::size_t kMaxTabledLength = std::size_t{1} << 20;

// The root of unity that advances the twiddles of stage len: the angle is
// divided first, then signed; one sine-cosine evaluation.
std::complex<double> stage_root(std::size_t len, bool inverse) {
    const double theta = (kTwoPi / static_cast<double>(len)) * (inverse ? 1.0 : -1.0);
    double sin_theta = 0.0;
    double cos_theta = 0.0;
    ::sincos(theta, &sin_theta, &cos_theta);
    return {cos_theta, sin_theta};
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

// The inverse transform's 1 / n, on the real and the imaginary part.
void scale_by_inverse_length(std::complex<double>* a, std::size_t n) {
    const double r = 1.0 / static_cast<double>(n);
    const Pair rr{r, r};
    for (std::size_t i = 0; i < n; ++i) {
        store_pair(a + i, load_pair(a + i) * rr);
    }
}

// The twiddles of the radix-2 stages len = 2, 4, ..., n: one sine-cosine
// evaluation per stage, then w = 1, w * wlen, w * wlen * wlen, ... for the
// len / 2 butterflies of a block. Stage len occupies [len/2 - 1, len - 1).
ComplexVector radix2_twiddles(std::size_t n, bool inverse) {
    ComplexVector tw(n > 1 ? n - 1 : 0);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wlen = stage_root(len, inverse);
        const std::size_t half = len / 2;
        std::complex<double>* stage = tw.data() + (half - 1);
        std::complex<double> w(1.0, 0.0);
        for (std::size_t j = 0; j < half; ++j) {
            stage[j] = w;
            w = w * wlen;
        }
    }
    return tw;
}

// The twiddles laid out for the butterflies: w = (c, d) as the two pairs
// (c, c) and (-d, d), so that h * (c, c) + swap(h) * (-d, d) is
// (a c - b d, b c + a d) for h = (a, b), the plain complex product, exactly
// (negation is exact and x + (-y) is x - y).
std::vector<double> butterfly_twiddles(std::size_t n, bool inverse) {
    const ComplexVector tw = radix2_twiddles(n, inverse);
    std::vector<double> laid(4 * tw.size());
    for (std::size_t i = 0; i < tw.size(); ++i) {
        laid[4 * i] = tw[i].real();
        laid[4 * i + 1] = tw[i].real();
        laid[4 * i + 2] = -tw[i].imag();
        laid[4 * i + 3] = tw[i].imag();
    }
    return laid;
}

// The bit-reversal permutation: the swaps of the in-place procedure leave at
// position i the element that was at rev[i].
std::vector<std::size_t> bit_reversal(std::size_t n) {
    std::vector<std::size_t> rev(n);
    std::size_t j = 0;
    for (std::size_t i = 1; i < n; ++i) {
        j = next_reversed(j, n);
        rev[i] = j;
    }
    return rev;
}

typedef long long Mask __attribute__((vector_size(16)));

// lo, hi = lo + v, lo - v with v = hi * w; t points at w laid out as
// c, c, -d, d, and tc, td hold its two halves.
//
// The product is the standard library's: the plain formula, replaced by the
// library's recovery of infinite results where the formula gives a NaN part.
// That needs an infinite or NaN operand, so the fast pass (Exact false) takes
// the plain formula and only records in nan_seen whether a NaN part appeared;
// if none did, its result is exact. Otherwise the caller reruns the frame with
// Exact, which falls back to the library product element by element.
template <bool Exact>
inline void butterfly(std::complex<double>* lo, std::complex<double>* hi, const double* t, Pair tc, Pair td,
                      Mask& nan_seen) {
    const Pair h = load_pair(hi);
    Pair v = h * tc + Pair{h[1], h[0]} * td;
    if (Exact) {
        if (v[0] != v[0] || v[1] != v[1]) {
            const std::complex<double> p = *hi * std::complex<double>(t[0], t[3]);
            v = Pair{p.real(), p.imag()};
        }
    } else {
        nan_seen |= (v != v);
    }
    const Pair u = load_pair(lo);
    store_pair(lo, u + v);
    store_pair(hi, u - v);
}

// The butterfly stages over a bit-reversed buffer; true if the fast pass saw
// a NaN part. Every block of a stage restarts its twiddle at 1 and advances
// it by the same recurrence, so every block reads the same stage sequence.
// Stages with few butterflies per block (half <= 8) run twiddle by twiddle
// across the blocks, keeping each twiddle in registers; larger ones block by
// block. The butterflies of a stage are independent, so the order changes no
// value.
template <bool Exact>
bool radix2_stages(std::complex<double>* a, std::size_t n, const double* tw) {
    Mask nan_seen{0, 0};
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* stage = tw + 4 * (half - 1);
        if (half <= 8) {
            for (std::size_t j = 0; j < half; ++j) {
                const double* t = stage + 4 * j;
                const Pair tc = load_pair(t);
                const Pair td = load_pair(t + 2);
                for (std::size_t b = 0; b < n; b += len) {
                    butterfly<Exact>(a + b + j, a + b + j + half, t, tc, td, nan_seen);
                }
            }
        } else {
            for (std::size_t b = 0; b < n; b += len) {
                for (std::size_t j = 0; j < half; ++j) {
                    const double* t = stage + 4 * j;
                    butterfly<Exact>(a + b + j, a + b + j + half, t, load_pair(t), load_pair(t + 2), nan_seen);
                }
            }
        }
    }
    return (nan_seen[0] | nan_seen[1]) != 0;
}

// out = the transform of in (n elements, distinct buffers).
void radix2_transform(const std::complex<double>* in, std::complex<double>* out, std::size_t n,
                      const std::vector<std::size_t>& rev, const double* tw, bool inverse) {
    const auto permute = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = in[rev[i]];
        }
    };
    permute();
    if (radix2_stages<false>(out, n, tw)) {
        permute();
        radix2_stages<true>(out, n, tw);
    }
    if (inverse) {
        scale_by_inverse_length(out, n);
    }
}

// Paired frames share the twiddles laid out with each value in both lanes.
constexpr std::size_t kMaxPairedLength = std::size_t{1} << 16;

std::vector<double> lane_twiddles(const std::vector<double>& laid) {
    std::vector<double> lanes(laid.size() / 4 * 6);
    for (std::size_t i = 0, t = 0; i < laid.size(); i += 4, t += 6) {
        lanes[t] = lanes[t + 1] = laid[i];
        lanes[t + 2] = lanes[t + 3] = laid[i + 2];
        lanes[t + 4] = lanes[t + 5] = laid[i + 3];
    }
    return lanes;
}

// The butterfly of both lanes at once on elements held in registers, each
// lane doing exactly the fast pass's operations in its order: v = (a c + b (-d),
// b c + a d) for the upper element (a, b), then u + v and u - v. A lane whose
// product had a NaN part is marked in nan_seen and redone alone by the caller.
struct LaneValue {
    Pair re;
    Pair im;
};

inline LaneValue load_lanes(const LanePair& e) { return {load_pair(e.re), load_pair(e.im)}; }

inline void store_lanes(LanePair& e, LaneValue v) {
    store_pair(e.re, v.re);
    store_pair(e.im, v.im);
}

inline void lane_butterfly(LaneValue& lo, LaneValue& hi, const double* t, __m128d& nan_seen) {
    const Pair c = load_pair(t);
    const Pair minus_d = load_pair(t + 2);
    const Pair d = load_pair(t + 4);
    const Pair vr = hi.re * c + hi.im * minus_d;
    const Pair vi = hi.im * c + hi.re * d;
    nan_seen = _mm_or_pd(nan_seen, _mm_cmpunord_pd(vr, vi));
    hi = {lo.re - vr, lo.im - vi};
    lo = {lo.re + vr, lo.im + vi};
}

// Stages len_first .. len_last over a[0 .. count), count a multiple of len_last.
// Two stages at a time where two remain: stage len on the pairs (q0, q1) and
// (q2, q3) of four elements a quarter of 2 len apart, then stage 2 len on
// (q0, q2) and (q1, q3), in registers; each butterfly still takes the outputs
// of the previous stage, so no value changes. Returns the lanes that met a NaN
// part as the bits of a lane mask.
int lane_stages(LanePair* a, std::size_t count, std::size_t len_first, std::size_t len_last, const double* tw) {
    __m128d nan_seen = _mm_setzero_pd();
    std::size_t len = len_first;
    for (; 2 * len <= len_last; len *= 4) {
        const std::size_t half = len / 2;
        const double* stage = tw + 6 * (half - 1);
        const double* next = tw + 6 * (len - 1);
        for (std::size_t b = 0; b < count; b += 2 * len) {
            for (std::size_t j = 0; j < half; ++j) {
                LanePair* q = a + b + j;
                LaneValue q0 = load_lanes(q[0]);
                LaneValue q1 = load_lanes(q[half]);
                LaneValue q2 = load_lanes(q[len]);
                LaneValue q3 = load_lanes(q[len + half]);
                lane_butterfly(q0, q1, stage + 6 * j, nan_seen);
                lane_butterfly(q2, q3, stage + 6 * j, nan_seen);
                lane_butterfly(q0, q2, next + 6 * j, nan_seen);
                lane_butterfly(q1, q3, next + 6 * (j + half), nan_seen);
                store_lanes(q[0], q0);
                store_lanes(q[half], q1);
                store_lanes(q[len], q2);
                store_lanes(q[len + half], q3);
            }
        }
    }
    if (len <= len_last) {
        const std::size_t half = len / 2;
        const double* stage = tw + 6 * (half - 1);
        for (std::size_t b = 0; b < count; b += len) {
            for (std::size_t j = 0; j < half; ++j) {
                LaneValue lo = load_lanes(a[b + j]);
                LaneValue hi = load_lanes(a[b + j + half]);
                lane_butterfly(lo, hi, stage + 6 * j, nan_seen);
                store_lanes(a[b + j], lo);
                store_lanes(a[b + j + half], hi);
            }
        }
    }
    return _mm_movemask_pd(nan_seen);
}

// Elements per block of the first stages: a block is gathered and taken
// through every stage up to its own length while it stays in the L1 cache.
// Each butterfly reads only elements of earlier stages in its own block, so
// the order changes no value.
constexpr std::size_t kLaneBlock = 256;

// out = the transform of both lanes of in; returns the lanes whose products
// had a NaN part as mask bits (their results must be redone alone).
int paired_radix2(const LanePair* in, LanePair* out, std::size_t n, const std::vector<std::size_t>& rev,
                   const double* tw, bool inverse) {
    int nan_seen = 0;
    const std::size_t block = std::min(n, kLaneBlock);
    for (std::size_t first = 0; first < n; first += block) {
        for (std::size_t i = first; i < first + block; ++i) {
            out[i] = in[rev[i]];
        }
        nan_seen |= lane_stages(out + first, block, 2, block, tw);
    }
    nan_seen |= lane_stages(out, n, 2 * block, n, tw);
    if (inverse) {
        const double r = 1.0 / static_cast<double>(n);
        const Pair rr{r, r};
        for (std::size_t i = 0; i < n; ++i) {
            store_pair(out[i].re, load_pair(out[i].re) * rr);
            store_pair(out[i].im, load_pair(out[i].im) * rr);
        }
    }
    return nan_seen;
}

// The angle is recomputed for every (j, k) pair, never reduced modulo n.
void dft_direct_into(const std::complex<double>* x, std::size_t n, std::complex<double>* out, bool inverse) {
    const double s = inverse ? kTwoPi : -kTwoPi;
    const auto nd = static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double c = static_cast<double>(k) * s;
        std::complex<double> sum(0.0, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            const double theta = (static_cast<double>(j) * c) / nd;
            double sin_theta = 0.0;
            double cos_theta = 0.0;
            ::sincos(theta, &sin_theta, &cos_theta);
            sum += x[j] * std::complex<double>(cos_theta, sin_theta);
        }
        out[k] = inverse ? std::complex<double>(sum.real() / nd, sum.imag() / nd) : sum;
    }
}

}  // namespace

// The plain procedure, needing no memory beyond a: swaps into bit-reversed
// order, then per block a twiddle restarted at 1 and advanced by the stage's
// root. The products are the library's, so values equal the tabled path's.
void fft_radix2_inplace(ComplexVector& a, bool inverse) {
    const std::size_t n = a.size();
    std::size_t j = 0;
    for (std::size_t i = 1; i < n; ++i) {
        j = next_reversed(j, n);
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wlen = stage_root(len, inverse);
        const std::size_t half = len / 2;
        for (std::size_t b = 0; b < n; b += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> u = a[b + k];
                const std::complex<double> v = a[b + k + half] * w;
                a[b + k] = u + v;
                a[b + k + half] = u - v;
                w = w * wlen;
            }
        }
    }
    if (inverse) {
        scale_by_inverse_length(a.data(), n);
    }
}

ComplexVector dft_direct(const ComplexVector& x, bool inverse) {
    ComplexVector out(x.size());
    dft_direct_into(x.data(), x.size(), out.data(), inverse);
    return out;
}

void fft_transform(ComplexVector& buf, bool inverse) { FrameTransform(buf.size(), inverse)(buf); }

FrameTransform::FrameTransform(std::size_t n, bool inverse)
    : n_(n),
      inverse_(inverse),
      radix2_(is_power_of_two(n)),
      tabled_(radix2_ && n <= kMaxTabledLength),
      paired_(radix2_ && n <= kMaxPairedLength) {
    if (radix2_ && !tabled_) {
        return;  // in place: no output buffer either
    }
    output_.resize(n);
    if (tabled_) {
        twiddles_ = butterfly_twiddles(n, inverse);
        reversal_ = bit_reversal(n);
    }
    if (paired_) {
        lane_twiddles_ = lane_twiddles(twiddles_);
        lane_frame_.resize(n);
        pair_output_.resize(n);
    }
}

void FrameTransform::operator()(ComplexVector& buf) {
    if (radix2_ && !tabled_) {
        fft_radix2_inplace(buf, inverse_);
        return;
    }
    if (tabled_) {
        radix2_transform(buf.data(), output_.data(), n_, reversal_, twiddles_.data(), inverse_);
    } else {
        dft_direct_into(buf.data(), n_, output_.data(), inverse_);
    }
    buf.swap(output_);
}

// A lane that met a NaN part is copied out and taken through the one-frame
// path, which applies the library product where the plain formula fails.
void FrameTransform::operator()(FramePair& buf) {
    const int nan_seen = paired_radix2(buf.data(), pair_output_.data(), n_, reversal_, lane_twiddles_.data(), inverse_);
    for (int lane = 0; lane < 2; ++lane) {
        if ((nan_seen & (1 << lane)) == 0) {
            continue;
        }
        for (std::size_t i = 0; i < n_; ++i) {
            lane_frame_[i] = std::complex<double>(buf[i].re[lane], buf[i].im[lane]);
        }
        radix2_transform(lane_frame_.data(), output_.data(), n_, reversal_, twiddles_.data(), inverse_);
        for (std::size_t i = 0; i < n_; ++i) {
            pair_output_[i].re[lane] = output_[i].real();
            pair_output_[i].im[lane] = output_[i].imag();
        }
    }
    buf.swap(pair_output_);
}

}  // namespace movari
