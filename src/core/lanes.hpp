// Vector lanes: Double2 holds two doubles and applies every operation to both
// lanes at once, each lane getting exactly the IEEE operation a scalar would,
// so a kernel written over Double2 gives the bits of its scalar formula.
//
// Two implementations with one interface: SSE2 registers where the compiler
// targets SSE2, and plain arrays everywhere else or when MOVARI_PORTABLE is
// defined (the CMake option of that name). Kernels use only what this header
// declares; no intrinsic appears outside it.
//
// Float4 holds four floats the same way, for kernels whose arithmetic is in
// single precision; its halves widen exactly to Double2.
//
// Double4 and Float8 hold four doubles and eight floats in AVX2 registers.
// They exist only in the units compiled for AVX2 (those named *_avx2.cpp,
// built with -mavx2, whose code runs only after wide_lanes() has found the
// processor to have it), in a namespace of its own so that every function
// made from them is that unit's own.
#pragma once

#include <cstddef>

#if defined(__SSE2__) && !defined(MOVARI_PORTABLE)
#define MOVARI_LANES_SSE2 1
#include <emmintrin.h>
#endif

#if defined(__AVX2__) && !defined(MOVARI_PORTABLE)
#define MOVARI_LANES_AVX2 1
#include <immintrin.h>
#endif

namespace movari {

// Whether the four-double lanes are used: in a build with the AVX2 units, on
// a processor with AVX2 (asked once per process), or always in a build made
// to force that width. Code of an AVX2 unit runs only where this is true.
bool wide_lanes();

#if defined(MOVARI_LANES_SSE2)

// Per-lane truth values of a comparison: all bits of a lane set or clear.
class Mask2 {
public:
    explicit Mask2(__m128d bits) : bits_(bits) {}
    static Mask2 none() { return Mask2(_mm_setzero_pd()); }
    bool any() const { return _mm_movemask_pd(bits_) != 0; }
    bool lane(std::size_t i) const { return ((_mm_movemask_pd(bits_) >> i) & 1) != 0; }
    friend Mask2 operator|(Mask2 a, Mask2 b) { return Mask2(_mm_or_pd(a.bits_, b.bits_)); }
    __m128d bits() const { return bits_; }

private:
    __m128d bits_;
};

class Double2 {
public:
    static constexpr std::size_t width = 2;
    Double2() = default;
    explicit Double2(__m128d v) : v_(v) {}
    // p[0], p[1]; any alignment.
    static Double2 load(const double* p) { return Double2(_mm_loadu_pd(p)); }
    static Double2 broadcast(double x) { return Double2(_mm_set1_pd(x)); }
    static Double2 of(double lane0, double lane1) { return Double2(_mm_set_pd(lane1, lane0)); }
    // p[0], p[1] widened; any alignment.
    static Double2 load_widened(const float* p) {
        return Double2(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
    }
    // The 2 x 2 block whose row i starts at p + i * stride, by columns: lane
    // i of columns[j] is p[i * stride + j].
    static void load_columns(const double* p, std::size_t stride, Double2 (&columns)[2]) {
        const __m128d r0 = _mm_loadu_pd(p);
        const __m128d r1 = _mm_loadu_pd(p + stride);
        columns[0] = Double2(_mm_unpacklo_pd(r0, r1));
        columns[1] = Double2(_mm_unpackhi_pd(r0, r1));
    }
    void store(double* p) const { _mm_storeu_pd(p, v_); }

    friend Double2 operator+(Double2 a, Double2 b) { return Double2(_mm_add_pd(a.v_, b.v_)); }
    friend Double2 operator-(Double2 a, Double2 b) { return Double2(_mm_sub_pd(a.v_, b.v_)); }
    friend Double2 operator*(Double2 a, Double2 b) { return Double2(_mm_mul_pd(a.v_, b.v_)); }
    friend Double2 operator/(Double2 a, Double2 b) { return Double2(_mm_div_pd(a.v_, b.v_)); }
    // The sign flipped, NaN included, as the scalar -a.
    friend Double2 negated(Double2 a) { return Double2(_mm_xor_pd(a.v_, _mm_set1_pd(-0.0))); }
    friend Mask2 operator>(Double2 a, Double2 b) { return Mask2(_mm_cmpgt_pd(a.v_, b.v_)); }
    friend Mask2 operator==(Double2 a, Double2 b) { return Mask2(_mm_cmpeq_pd(a.v_, b.v_)); }
    // Lanes where a or b is NaN.
    friend Mask2 unordered(Double2 a, Double2 b) { return Mask2(_mm_cmpunord_pd(a.v_, b.v_)); }
    // Per lane: if_true where the mask is set, if_false elsewhere.
    friend Double2 select(Mask2 m, Double2 if_true, Double2 if_false) {
        return Double2(_mm_or_pd(_mm_and_pd(m.bits(), if_true.v_), _mm_andnot_pd(m.bits(), if_false.v_)));
    }
    // (a lane 0, b lane 0) and (a lane 1, b lane 1): a 2 x 2 transpose in two steps.
    friend Double2 low_lanes(Double2 a, Double2 b) { return Double2(_mm_unpacklo_pd(a.v_, b.v_)); }
    friend Double2 high_lanes(Double2 a, Double2 b) { return Double2(_mm_unpackhi_pd(a.v_, b.v_)); }

private:
    __m128d v_;
};

class Float4 {
public:
    static constexpr std::size_t width = 4;
    using Half = Double2;
    Float4() = default;
    explicit Float4(__m128 v) : v_(v) {}
    // p[0 .. 4); any alignment.
    static Float4 load(const float* p) { return Float4(_mm_loadu_ps(p)); }
    static Float4 broadcast(float x) { return Float4(_mm_set1_ps(x)); }

    friend Float4 operator-(Float4 a, Float4 b) { return Float4(_mm_sub_ps(a.v_, b.v_)); }
    // Lanes 0, 1 and lanes 2, 3, widened to double.
    friend Double2 low_half(Float4 a) { return Double2(_mm_cvtps_pd(a.v_)); }
    friend Double2 high_half(Float4 a) { return Double2(_mm_cvtps_pd(_mm_movehl_ps(a.v_, a.v_))); }

private:
    __m128 v_;
};

#else

class Mask2 {
public:
    Mask2(bool lane0, bool lane1) : bits_{lane0, lane1} {}
    static Mask2 none() { return Mask2(false, false); }
    bool any() const { return bits_[0] || bits_[1]; }
    bool lane(std::size_t i) const { return bits_[i]; }
    friend Mask2 operator|(Mask2 a, Mask2 b) { return Mask2(a.bits_[0] || b.bits_[0], a.bits_[1] || b.bits_[1]); }

private:
    bool bits_[2];
};

class Double2 {
public:
    static constexpr std::size_t width = 2;
    Double2() = default;
    static Double2 load(const double* p) { return of(p[0], p[1]); }
    static Double2 broadcast(double x) { return of(x, x); }
    static Double2 of(double lane0, double lane1) {
        Double2 r;
        r.v_[0] = lane0;
        r.v_[1] = lane1;
        return r;
    }
    static Double2 load_widened(const float* p) { return of(p[0], p[1]); }
    static void load_columns(const double* p, std::size_t stride, Double2 (&columns)[2]) {
        columns[0] = of(p[0], p[stride]);
        columns[1] = of(p[1], p[stride + 1]);
    }
    void store(double* p) const {
        p[0] = v_[0];
        p[1] = v_[1];
    }

    friend Double2 operator+(Double2 a, Double2 b) { return of(a.v_[0] + b.v_[0], a.v_[1] + b.v_[1]); }
    friend Double2 operator-(Double2 a, Double2 b) { return of(a.v_[0] - b.v_[0], a.v_[1] - b.v_[1]); }
    friend Double2 operator*(Double2 a, Double2 b) { return of(a.v_[0] * b.v_[0], a.v_[1] * b.v_[1]); }
    friend Double2 operator/(Double2 a, Double2 b) { return of(a.v_[0] / b.v_[0], a.v_[1] / b.v_[1]); }
    friend Double2 negated(Double2 a) { return of(-a.v_[0], -a.v_[1]); }
    friend Mask2 operator>(Double2 a, Double2 b) { return Mask2(a.v_[0] > b.v_[0], a.v_[1] > b.v_[1]); }
    friend Mask2 operator==(Double2 a, Double2 b) { return Mask2(a.v_[0] == b.v_[0], a.v_[1] == b.v_[1]); }
    friend Mask2 unordered(Double2 a, Double2 b) {
        return Mask2(a.v_[0] != a.v_[0] || b.v_[0] != b.v_[0], a.v_[1] != a.v_[1] || b.v_[1] != b.v_[1]);
    }
    friend Double2 select(Mask2 m, Double2 if_true, Double2 if_false) {
        return of(m.lane(0) ? if_true.v_[0] : if_false.v_[0], m.lane(1) ? if_true.v_[1] : if_false.v_[1]);
    }
    friend Double2 low_lanes(Double2 a, Double2 b) { return of(a.v_[0], b.v_[0]); }
    friend Double2 high_lanes(Double2 a, Double2 b) { return of(a.v_[1], b.v_[1]); }

private:
    double v_[2];
};

class Float4 {
public:
    static constexpr std::size_t width = 4;
    using Half = Double2;
    Float4() = default;
    static Float4 load(const float* p) {
        Float4 r;
        for (std::size_t i = 0; i < width; ++i) {
            r.v_[i] = p[i];
        }
        return r;
    }
    static Float4 broadcast(float x) {
        const float p[width] = {x, x, x, x};
        return load(p);
    }

    friend Float4 operator-(Float4 a, Float4 b) {
        Float4 r;
        for (std::size_t i = 0; i < width; ++i) {
            r.v_[i] = a.v_[i] - b.v_[i];
        }
        return r;
    }
    friend Double2 low_half(Float4 a) { return Double2::of(a.v_[0], a.v_[1]); }
    friend Double2 high_half(Float4 a) { return Double2::of(a.v_[2], a.v_[3]); }

private:
    float v_[width];
};

#endif

// The 2 x 2 transpose: v[i] lane j becomes v[j] lane i.
inline void transpose(Double2 (&v)[2]) {
    const Double2 lanes0 = low_lanes(v[0], v[1]);
    v[1] = high_lanes(v[0], v[1]);
    v[0] = lanes0;
}

#if defined(MOVARI_LANES_AVX2)

namespace avx2 {

class Mask4 {
public:
    explicit Mask4(__m256d bits) : bits_(bits) {}
    static Mask4 none() { return Mask4(_mm256_setzero_pd()); }
    bool any() const { return _mm256_movemask_pd(bits_) != 0; }
    bool lane(std::size_t i) const { return ((_mm256_movemask_pd(bits_) >> i) & 1) != 0; }
    friend Mask4 operator|(Mask4 a, Mask4 b) { return Mask4(_mm256_or_pd(a.bits_, b.bits_)); }
    __m256d bits() const { return bits_; }

private:
    __m256d bits_;
};

// The operations of Double2 that the wide kernels use, four lanes at a time.
class Double4 {
public:
    static constexpr std::size_t width = 4;
    Double4() = default;
    explicit Double4(__m256d v) : v_(v) {}
    // p[0 .. 4); any alignment.
    static Double4 load(const double* p) { return Double4(_mm256_loadu_pd(p)); }
    static Double4 broadcast(double x) { return Double4(_mm256_set1_pd(x)); }
    // p[0 .. 4) widened; any alignment.
    static Double4 load_widened(const float* p) { return Double4(_mm256_cvtps_pd(_mm_loadu_ps(p))); }
    // As Double2::load_columns, for a 4 x 4 block: the halves of rows 0 and 2
    // (1 and 3) are loaded into one register each, so a transpose takes four
    // in-lane interleaves and no shuffle across the register's halves.
    static void load_columns(const double* p, std::size_t stride, Double4 (&columns)[4]) {
        const double* p1 = p + stride;
        const double* p2 = p1 + stride;
        const double* p3 = p2 + stride;
        const __m256d a = halves(p, p2);
        const __m256d b = halves(p1, p3);
        const __m256d c = halves(p + 2, p2 + 2);
        const __m256d d = halves(p1 + 2, p3 + 2);
        columns[0] = Double4(_mm256_unpacklo_pd(a, b));
        columns[1] = Double4(_mm256_unpackhi_pd(a, b));
        columns[2] = Double4(_mm256_unpacklo_pd(c, d));
        columns[3] = Double4(_mm256_unpackhi_pd(c, d));
    }
    void store(double* p) const { _mm256_storeu_pd(p, v_); }

    friend Double4 operator+(Double4 a, Double4 b) { return Double4(_mm256_add_pd(a.v_, b.v_)); }
    friend Double4 operator-(Double4 a, Double4 b) { return Double4(_mm256_sub_pd(a.v_, b.v_)); }
    friend Double4 operator*(Double4 a, Double4 b) { return Double4(_mm256_mul_pd(a.v_, b.v_)); }
    friend Double4 operator/(Double4 a, Double4 b) { return Double4(_mm256_div_pd(a.v_, b.v_)); }
    friend Double4 negated(Double4 a) { return Double4(_mm256_xor_pd(a.v_, _mm256_set1_pd(-0.0))); }
    // The ordered, non-signalling comparisons, as the scalar > and ==.
    friend Mask4 operator>(Double4 a, Double4 b) { return Mask4(_mm256_cmp_pd(a.v_, b.v_, _CMP_GT_OQ)); }
    friend Mask4 operator==(Double4 a, Double4 b) { return Mask4(_mm256_cmp_pd(a.v_, b.v_, _CMP_EQ_OQ)); }
    friend Mask4 unordered(Double4 a, Double4 b) { return Mask4(_mm256_cmp_pd(a.v_, b.v_, _CMP_UNORD_Q)); }
    friend Double4 select(Mask4 m, Double4 if_true, Double4 if_false) {
        return Double4(_mm256_blendv_pd(if_false.v_, if_true.v_, m.bits()));
    }
    // The 4 x 4 transpose: v[i] lane j becomes v[j] lane i.
    friend void transpose(Double4 (&v)[4]) {
        const __m256d lo01 = _mm256_unpacklo_pd(v[0].v_, v[1].v_);  // v0[0] v1[0] v0[2] v1[2]
        const __m256d hi01 = _mm256_unpackhi_pd(v[0].v_, v[1].v_);  // v0[1] v1[1] v0[3] v1[3]
        const __m256d lo23 = _mm256_unpacklo_pd(v[2].v_, v[3].v_);
        const __m256d hi23 = _mm256_unpackhi_pd(v[2].v_, v[3].v_);
        v[0] = Double4(_mm256_permute2f128_pd(lo01, lo23, 0x20));
        v[1] = Double4(_mm256_permute2f128_pd(hi01, hi23, 0x20));
        v[2] = Double4(_mm256_permute2f128_pd(lo01, lo23, 0x31));
        v[3] = Double4(_mm256_permute2f128_pd(hi01, hi23, 0x31));
    }

private:
    // lo[0], lo[1], hi[0], hi[1].
    static __m256d halves(const double* lo, const double* hi) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
    }

    __m256d v_;
};

class Float8 {
public:
    static constexpr std::size_t width = 8;
    using Half = Double4;
    Float8() = default;
    explicit Float8(__m256 v) : v_(v) {}
    // p[0 .. 8); any alignment.
    static Float8 load(const float* p) { return Float8(_mm256_loadu_ps(p)); }
    static Float8 broadcast(float x) { return Float8(_mm256_set1_ps(x)); }

    friend Float8 operator-(Float8 a, Float8 b) { return Float8(_mm256_sub_ps(a.v_, b.v_)); }
    // Lanes 0 .. 3 and lanes 4 .. 7, widened to double.
    friend Double4 low_half(Float8 a) { return Double4(_mm256_cvtps_pd(_mm256_castps256_ps128(a.v_))); }
    friend Double4 high_half(Float8 a) { return Double4(_mm256_cvtps_pd(_mm256_extractf128_ps(a.v_, 1))); }

private:
    __m256 v_;
};

}  // namespace avx2

#endif

}  // namespace movari
