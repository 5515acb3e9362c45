#include "transforms/mixed_radix.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "transforms/mixed_radix_butterflies.hpp"

namespace movari {

template <>
const MixedRadixKernels<2> LaneTable<MixedRadixKernels<2>, 2>::table = mixed_radix_kernels<Double2>;

// ---- the roots of unity ----
//
// The library's value of an angle: (cos(t~), sin(t~)) with t~ =
// fl(fl(2pi i) / D), 0 <= i <= D / 8: the constant 2pi within u of relative
// error, the product and the quotient each one rounding (i and D are exact
// doubles below 2^53), so |t~ - t| <= g(3) t <= g(3) pi / 4 for the exact
// t = 2 pi i / D. With the library's 2u, each part is within
// 2u + g(3) pi / 4 of the exact one and the value within
// mu0 = sqrt2 (2u + g(3) pi / 4) <= 6.2u of exp(i t).
//
// The table holds exp(2 pi i i' / D) for i' = a B + b <= D / 8 (b < B, B about
// sqrt(D / 8)) as the library's value itself where a or b is 0, elsewhere as
// the plain product of the library's values for a B and b: within
// 2 mu0 + mu0^2 + sqrt2 g(2) (1 + mu0)^2 <= 15.3u of exact, from about
// 2 sqrt(D / 8) library calls. A root k of order n is the root K = k D / n of
// order D, which octant_root (root_octants.hpp) reduces exactly to such an i'.
namespace {

void library_root(std::size_t i, double D, double* out) {
    const double angle = (kTwoPi * static_cast<double>(i)) / D;
    out[0] = std::cos(angle);
    out[1] = std::sin(angle);
}

}  // namespace

UnitRoots::UnitRoots(std::size_t n, WorkMeter& meter)
    : n_(n), D_(n % 4 == 0 ? n : (n % 2 == 0 ? 2 * n : 4 * n)), step_(D_ / n) {
    if (n == 0 || n > (std::size_t{1} << 50)) {
        throw std::length_error("unit roots: the order must be from 1 to 2^50");
    }
    const std::size_t count = D_ / 8 + 1;
    const auto B = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double Dd = static_cast<double>(D_);
    std::vector<double> fine(2 * B);
    for (std::size_t b = 0; b < B && b < count; ++b) {
        library_root(b, Dd, fine.data() + 2 * b);
    }
    meter.add(B);
    base_ = block_vector<double>("the roots of unity", {2 * count});
    for (std::size_t first = 0; first < count; first += B) {
        double* row = base_.data() + 2 * first;
        library_root(first, Dd, row);
        const double c = row[0];
        const double d = row[1];
        for (std::size_t b = 1; b < B && first + b < count; ++b) {
            const double* f = fine.data() + 2 * b;
            if (first == 0) {
                row[2 * b] = f[0];
                row[2 * b + 1] = f[1];
            } else {
                row[2 * b] = c * f[0] - d * f[1];
                row[2 * b + 1] = d * f[0] + c * f[1];
            }
        }
        meter.add(B);
    }
}

// ---- lengths ----

bool mixed_radix_length(std::size_t n) {
    if (n == 0) {
        return false;
    }
    for (const std::size_t p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// The lengths 2^a 3^b 5^c grow geometrically, so the search steps are few
// (a few dozen candidates a 3^b 5^c, each raised by powers of two).
std::size_t next_mixed_radix_length(std::size_t n) {
    if (n <= 1) {
        return 1;
    }
    if (n > (std::size_t{1} << 60)) {
        throw std::length_error("mixed-radix length: beyond 2^60");
    }
    std::size_t best = std::size_t{1} << 61;
    for (std::size_t p3 = 1; p3 < 2 * n; p3 *= 3) {
        for (std::size_t p35 = p3; p35 < 2 * n; p35 *= 5) {
            std::size_t v = p35;
            while (v < n) {
                v *= 2;
            }
            best = std::min(best, v);
        }
    }
    return best;
}

// ---- the transform ----
//
// The plan. With n = p_1 p_2 ... p_S (radices 4 first, then 3, 5 and a last
// 2), stage i takes the input at stride s_i = p_1 ... p_{i-1} as s_i
// interleaved frames of length L_i = n / s_i, m_i = L_i / p_i, and computes for
// q < s_i, j < m_i and t < p_i
//     y[q + s_i (p_i j + t)] = w_{L_i}^{j t} sum_r x[q + s_i (j + m_i r)] w_{p_i}^{r t},
// w_N = exp(-2 pi i / N): one decimation-in-frequency step of each frame,
// whose p_i outputs t are the interleaved frames of the next stage, so the
// last stage leaves X in natural order. The twiddle w_{L_i}^{j t} is root
// s_i j t (< n) of order n.
//
// The bound. Stage i is the linear map A_i = D_i (B_i) P_i: P_i a
// permutation, B_i the p_i-point DFTs on disjoint groups, D_i the diagonal of
// twiddles (unit modulus), so |A_i|_2 = sqrt(p_i) and prod |A_i|_2 = sqrt(n).
// If every computed stage satisfies |A~_i(x) - A_i x|_2 <= eta_i sqrt(p_i)
// |x|_2, then by induction (the later stages' norms multiply each stage's
// error) the computed transform is within (prod (1 + eta_i) - 1) sqrt(n)
// |a|_2 of F a. Per group, the computed butterfly b~ satisfies
// |b~ - b|_2 <= delta_p sqrt(p) |a|_2 (a the group's inputs, below), the
// twiddles are within mu = kUnitRootError of exact and the plain complex
// product has error at most sqrt2 g(2) |b~| |w~|, so
//     |out~ - out|_2 <= ((1 + mu) delta_p + mu + sqrt2 g(2) (1 + mu)(1 + delta_p)) sqrt(p) |a|_2
// = eta sqrt(p) |a|_2; the groups partition the stage's input and output, so
// the squares add up to the stage's bound. The butterflies:
// - p = 2: each part of each output is one rounding of the exact value:
//   delta_2 = u.
// - p = 4: two layers of p = 2 (the product by -i is exact), each of gain
//   sqrt2 and relative error u: delta_4 = (1 + u)^2 - 1 <= g(2).
// - p = 3 and 5: every part of an output is a sum of terms c x (x a part of
//   an input, c = 1, 1/2 or a rounded constant within u relative of exact)
//   computed along paths of at most 4 (p = 3) or 6 (p = 5) roundings,
//   counting the constant's: within g(4) (g(6)) of sum |c| |x| <= sqrt(p)
//   |a|_2 (the squares of the coefficients of a part sum to p). Over the 2p
//   parts: delta_3 = sqrt6 g(4), delta_5 = sqrt10 g(6).
// Underflow adds at most 2^-1075 per product, at most 6 products to a part of
// an output (then amplified by at most 1 + delta), below 2^-1071 per complex
// value: each stage adds below sqrt(n) 2^-1071 in the 2-norm, which the later
// stages raise by at most sqrt(n) (1 + eps) <= 2 sqrt(n): in all at most
// S n 2^-1070. The inputs' bound sqrt(n) |a|_2 <= 2^1020 keeps every
// intermediate value, at most p times a stage output, far below overflow.

namespace {

constexpr double kRadix2Error = kUnit;

double butterfly_error(std::size_t p) {
    switch (p) {
        case 2:
            return kRadix2Error;
        case 3:
            return std::sqrt(6.0) * rounding_gamma(4.0);
        case 4:
            return rounding_gamma(2.0);
        default:
            return std::sqrt(10.0) * rounding_gamma(6.0);
    }
}

std::vector<std::size_t> radices(std::size_t n) {
    std::vector<std::size_t> r;
    for (; n % 4 == 0; n /= 4) {
        r.push_back(4);
    }
    for (; n % 3 == 0; n /= 3) {
        r.push_back(3);
    }
    for (; n % 5 == 0; n /= 5) {
        r.push_back(5);
    }
    if (n == 2) {
        r.push_back(2);
    }
    return r;
}

// A stage's pass over two or four frames in lanes, at stride s within them;
// the twiddle of (j, t) is root step j t of order D of the table base.
struct StageRoots {
    const double* base;
    std::size_t D;
    std::size_t step;
};

template <std::size_t W>
void pass(const Lanes<W>* x, Lanes<W>* y, const MixedRadixStage& st, std::size_t s, std::size_t j0, std::size_t j1,
          StageRoots r) {
    lane_kernels<MixedRadixKernels<W>, W>().mixed_radix_pass(x, y, st.radix, st.m, s, j0, j1, r.base, r.D, r.step);
}

std::size_t checked_length(std::size_t n) {
    if (!mixed_radix_length(n) || n > (std::size_t{1} << 50)) {
        throw std::invalid_argument("mixed-radix transform: the length must be 2^a 3^b 5^c, at most 2^50");
    }
    return n;
}

// Uninitialised working memory for elements in lanes. From a huge page on it
// is reserved in whole huge pages, aligned, and at least as large as
// advise_huge_pages takes, so that all of it can be backed by huge pages: a
// fresh multi-megabyte block otherwise costs a page fault per 4 KiB, more
// than the stages that fill it. Pages never touched take no memory.
class LaneBlock {
public:
    explicit LaneBlock(std::size_t bytes)
        : align_(std::align_val_t{bytes >= kHugePage ? kHugePage : alignof(LaneQuad)}),
          reserved_(bytes >= kHugePage ? std::max(4 * kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage)
                                       : std::max<std::size_t>(bytes, 1)),
          data_(::operator new(reserved_, align_)) {
        advise_huge_pages(data_, reserved_);
    }
    LaneBlock(const LaneBlock&) = delete;
    LaneBlock& operator=(const LaneBlock&) = delete;
    ~LaneBlock() { ::operator delete(data_, align_); }
    void* get() const { return data_; }

private:
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;
    std::align_val_t align_;
    std::size_t reserved_;
    void* data_;
};

// The j of a stage whose work (s p values each) makes about one poll's worth.
std::size_t j_chunk(const MixedRadixStage& st, std::size_t s) {
    return std::max<std::size_t>(1, kPollWork / (s * st.radix));
}

}  // namespace

MixedRadixTransform::MixedRadixTransform(std::size_t n, WorkMeter& meter)
    : MixedRadixTransform(n, UnitRoots(checked_length(n), meter), meter) {}

MixedRadixTransform::MixedRadixTransform(std::size_t n, UnitRoots roots, WorkMeter& meter)
    : n_(n), quads_(wide_lanes()), error_(0.0), underflow_(0.0), roots_(std::move(roots)), meter_(meter) {
    checked_length(n);
    if (roots_.order() % n != 0) {
        throw std::invalid_argument("mixed-radix transform: the length must divide the order of the roots");
    }
    root_step_ = roots_.order() / n * roots_.step();
    const double mu = kUnitRootError;
    const double g2 = rounding_gamma(2.0);
    double growth = 1.0;
    std::size_t s = 1;
    for (const std::size_t p : radices(n)) {
        stages_.push_back({p, n / (s * p), s});
        const double delta = butterfly_error(p);
        growth *= 1.0 + ((1.0 + mu) * delta + mu + kSqrt2 * g2 * (1.0 + mu) * (1.0 + delta));
        s *= p;
    }
    // The products above round up by at most a few u in all; the margin
    // covers them many times over.
    error_ = (growth - 1.0) * (1.0 + 0x1p-20);
    underflow_ = static_cast<double>(stages_.size()) * static_cast<double>(n) * 0x1p-1070;
}

// Stages first .. S - 1 on the frames in the lanes of a (length n / stride
// of the first), ping-ponging with work; returns the buffer that holds the
// result.
template <class Element>
Element* MixedRadixTransform::lane_stages(Element* a, Element* work, std::size_t first) {
    for (std::size_t i = first; i < stages_.size(); ++i) {
        const MixedRadixStage& st = stages_[i];
        const std::size_t s = st.stride / stages_[first].stride;
        const std::size_t chunk = j_chunk(st, s);
        for (std::size_t j0 = 0; j0 < st.m; j0 += chunk) {
            const std::size_t j1 = std::min(st.m, j0 + chunk);
            pass(a, work, st, s, j0, j1, {roots_.base(), roots_.denominator(), root_step_ * st.stride});
            meter_.add((j1 - j0) * s * st.radix);
        }
        std::swap(a, work);
    }
    return a;
}

void MixedRadixTransform::operator()(FramePair& a) {
    pair_work_.resize(n_);
    if (lane_stages(a.data(), pair_work_.data(), 0) != a.data()) {
        a.swap(pair_work_);
    }
}

// A build without the AVX2 units never has quads(), so never gets here.
void MixedRadixTransform::operator()(FrameQuad& a) {
    quad_work_.resize(n_);
    if (lane_stages(a.data(), quad_work_.data(), 0) != a.data()) {
        a.swap(quad_work_);
    }
}

// One frame: the first stage (radix P) runs on it alone and writes its P
// output frames of length L = n / P into the lanes of ceil(P / W) groups
// (the lanes beyond P zero); the later stages run on each group, and the
// value k of output frame t is X[t + P k]. Every value gets the operations
// it gets in lanes.
template <class Element>
void MixedRadixTransform::single_frame(const double* in, ComplexVector& out) {
    constexpr std::size_t W = sizeof(Element::re) / sizeof(double);
    if (stages_.empty()) {
        out.assign(1, {in[0], in[1]});
        return;
    }
    const MixedRadixStage& st = stages_[0];
    const std::size_t P = st.radix;
    const std::size_t L = st.m;
    const std::size_t G = (P + W - 1) / W;
    // Neither buffer is read before it is written, but for the lanes beyond
    // P, which the last group has zero.
    const LaneBlock groups(G * L * sizeof(Element));
    const LaneBlock work(L * sizeof(Element));
    auto* g = static_cast<Element*>(groups.get());
    if (P % W != 0) {
        std::fill_n(g + (G - 1) * L, L, Element{});
    }
    const auto load = [=](std::size_t, std::size_t j, std::size_t r) {
        return LaneValue<double>{in[2 * (j + L * r)], in[2 * (j + L * r) + 1]};
    };
    const auto store = [=](std::size_t, std::size_t j, std::size_t t, const LaneValue<double>& v) {
        Element& e = g[(t / W) * L + j];
        e.re[t % W] = v.re;
        e.im[t % W] = v.im;
    };
    const std::size_t chunk = j_chunk(st, 1);
    for (std::size_t j0 = 0; j0 < L; j0 += chunk) {
        const std::size_t j1 = std::min(L, j0 + chunk);
        stage_pass<double>(P, 1, j0, j1, roots_.base(), roots_.denominator(), root_step_, load, store);
        meter_.add((j1 - j0) * P);
    }
    out.resize(n_);
    for (std::size_t group = 0; group < G; ++group) {
        const Element* y = lane_stages(g + group * L, static_cast<Element*>(work.get()), 1);
        for (const auto [begin, end] : MeteredBlocks(L, meter_)) {
            for (std::size_t k = begin; k < end; ++k) {
                for (std::size_t l = 0; l < W && group * W + l < P; ++l) {
                    out[group * W + l + P * k] = {y[k].re[l], y[k].im[l]};
                }
            }
        }
    }
}

void MixedRadixTransform::operator()(ComplexVector& a) { (*this)(reinterpret_cast<const double*>(a.data()), a); }

void MixedRadixTransform::operator()(const double* in, ComplexVector& out) {
    if (quads_) {
        single_frame<LaneQuad>(in, out);
    } else {
        single_frame<LanePair>(in, out);
    }
}

}  // namespace movari
