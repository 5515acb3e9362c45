#include "transforms/frequency_screen.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <utility>

#include "core/buffers.hpp"
#include "transforms/chirp.hpp"
#include "core/constants.hpp"
#include "transforms/fft.hpp"
#include "transforms/rounding.hpp"

namespace movari {

// The naive DFT that the dominant-frequency estimate scans computes, for bin
// k = 1 .. n/2, re = sum_j cos(t_j) x_j and im = -sum_j x_j sin(t_j) in
// increasing j, with t_j = fl(j * fl(fl(2pi * k) / n)), and the power
// fl(fl(re re) + fl(im im)). The screen computes every bin's DFT value Xs_k at
// once by a chirp convolution and bounds, uniformly in k, the distance between
// its power and the naive power. A bin whose screened power lies more than
// twice that bound below the largest screened power is strictly weaker than
// the bin holding that maximum, so it cannot win or tie.
//
// The arithmetic model (u, g(m), the library's sine and cosine within 2u)
// and the engine's twiddle error are those of transforms/rounding.hpp.
//
// 1. The naive sums. The angle is t_j = 2pi j k / n (1 + d), |d| <= g(4): the
//    constant 2pi differs from the double by less than u relative, and three
//    roundings follow. With t <= pi (n - 1), the library's cosine and sine
//    are within 2u + g(4) pi n of those of the exact angle, and the
//    recursive sums add at most g(n) sum |x_j| (the terms are bounded by
//    |x_j|). So re and im are within
//        Es = S1 (g(n) + 2u + g(4) pi n) + n 2^-1074
//    of the real and imaginary parts of the exact DFT value X_k, S1 = sum |x_j|.
//
// 2. The chirp convolution. For even n the screen transforms the n/2 complex
//    samples z_j = x_{2j} + i x_{2j+1}, for odd n the n samples z_j = x_j, by
//    the same chirp transform of length m; its error bound is derived here for
//    a complex series z with S1 >= sum |z_j| (true for both packings) and
//    N2 >= |z|_2 = |x|_2. With c_j = exp(-i pi j^2 / m),
//        Z_k = c_k y_k,  y_k = sum_j a_j conj(c_{k-j}),  a_j = z_j c_j,
//    and y_0 .. y_{K-1} are values of the cyclic convolution of length
//    M >= m + K - 1 (a power of two) computed as y = IFFT(FFT(a) . B),
//    B = FFT(b), with b_d = conj(c_d) at d for 0 <= d < K and at M - d for
//    0 < d < m: the m + K - 1 distances k - j the K kept bins need fall on
//    distinct positions, so nothing wraps onto them. The chirp angle is formed
//    from the exact integer j^2 mod 2m, below 2m, as fl(fl(2pi r) / (2m)), so
//    it is within g(3) 2pi of pi r / m and every computed chirp value is
//    within mu_c = sqrt2 (2u + g(3) 2pi) <= 30u of the exact one.
//
//    Every twiddle of an engine transform of length T is within
//    radix2_twiddle_bound(T) = (T / 2) rho 1.01 of exact, rho >= 12u, while
//    T rho <= 0.01. The screen's transforms (ScreenTransform) use engine
//    frames of at most T = min(M, 2^16) points and, beyond, twiddles within
//    12u of exact: all within mu = radix2_twiddle_bound(T), and the whole
//    transform, in the 2-norm, within eps_f = L eta / (1 - L eta) of the exact
//    transform relative to its norm, L = log2 M, eta = mu + g(4) (sqrt2 + mu)
//    (the standard bound for a radix-2 transform with perturbed twiddles). The
//    inverse is taken as conj(FFT(conj(P))) / M: conjugation and the scaling
//    by a power of two are exact, so the same bound holds.
//
//    Following each rounding through the linear steps, whose gains are at
//    most sqrt(M) for a transform and Bmax >= max |B_k| for the product by B,
//    the computed y~ satisfies, in the 2-norm,
//        |y~ - y| <= D = Bmax e1 + |a~| (Bs eps_f + beta + sqrt2 g(2) Bs
//                        (1 + eps_f) + eps_f Bs (1 + eps_f) (1 + sqrt2 g(2)))
//    with e1 = N2 (mu_c + sqrt2 g(2) (1 + mu_c)) the error of a~ (the chirp's
//    error and the product's rounding), |a~| <= N2 (1 + mu_c) (1 + sqrt2 g(2)),
//    Bs >= max |B~_k| the computed spectrum's largest modulus,
//    beta = sqrt(M) sqrt(m + K - 1) (eps_f (1 + mu_c) + mu_c) >= |B~ - B| and
//    Bmax = Bs + beta. The last product by the chirp adds
//    (mu_c + sqrt2 g(2) (1 + mu_c)) |y~_k|, and |y~_k| <= |y_k| + D <= S1 + D,
//    so every computed Z~_k is within
//        Dz = D + (mu_c + sqrt2 g(2) (1 + mu_c)) (S1 + D)
//    of Z_k. Underflow adds at most 2^-1074 per element to each of fewer than
//    2 L + 8 intermediate vectors of length M, amplified by at most
//    1.01 max(Bmax, 1) on its way to the output: below 2^-1000 (max(Bmax, 1) + n)
//    in all for M <= 2^40.
//
//    For odd n, X_k = Z_k. For even n, X_k = E_k + t_k O_k with
//    E_k = (Z_k + conj Z_{m-k}) / 2, O_k = (Z_k - conj Z_{m-k}) / (2i), indices
//    modulo m, and t_k = exp(-2 pi i k / n), computed from the angle
//    fl(fl(2pi k) / n) <= pi within mu_t = sqrt2 (2u + g(3) pi) <= 17u. With
//    W = S1 + Dz >= |Z~|, the sums and halvings put E~ and O~ within Dz + u W
//    of E and O, and the product and the last sum add at most
//    (mu_t + sqrt2 g(2) (1 + mu_t) + 2u (1 + mu_t) (1 + sqrt2 g(2))) (1 + u) W,
//    so X~_k is within 2 Dz + (mu_t + 8u) 1.01 W of X_k.
//
//    Either way the real and imaginary parts of the screened Xs_k are within
//    Ef of those of X_k, Ef the bound of the packing used.
//
// 3. The powers. With E = Es + Ef and
//    A >= |re_s| + |im_s| for the screened parts of every bin,
//        |naive power - screened power| <= 2 E A + 2 E^2 + g(2) (A + 2E)^2
//                                          + g(2) A^2 + 2^-1073 = Bnd,
//    from |p^2 + q^2 - p'^2 - q'^2| <= E (2|p'| + E) + E (2|q'| + E) and the
//    relative error g(2) of each computed power (plus two underflows).
//
// The bound is evaluated in floating point with a relative margin of 2^-20,
// far above its own rounding, and the band is widened by u times the largest
// screened power, which covers the rounding of the threshold itself.
//
// The screen gives no proof for non-finite samples, for S1 outside
// [2^-300, 2^500] (powers up to S1^2 must stay far from overflow and the
// underflow terms must stay negligible), for n below a small size where the
// naive scan is as cheap, and when the band holds most bins.

namespace {

constexpr std::size_t kMinLength = 32;

// w_k = exp(-2 pi i k / n) for k = 0 .. w.size() - 1 (at most n/2 + 1), from
// the sine and cosine of fl(fl(2pi k) / n), except where a symmetry gives it
// exactly from an earlier value: w_{n/4 - k} = -i conj(w_k) when 4 divides n,
// w_{n/2 - k} = -conj(w_k) when 2 does.
void unit_roots(std::size_t n, std::span<std::complex<double>> w, WorkMeter& meter) {
    const double nd = static_cast<double>(n);
    for (std::size_t k = 0; k < w.size(); ++k) {
        meter.add(1);
        if (n % 4 == 0 && 8 * k > n && 4 * k <= n) {
            const std::complex<double> v = w[n / 4 - k];
            w[k] = {-v.imag(), -v.real()};
        } else if (n % 2 == 0 && 4 * k > n && 2 * k <= n) {
            const std::complex<double> v = w[n / 2 - k];
            w[k] = {-v.real(), v.imag()};
        } else {
            const double angle = (kTwoPi * static_cast<double>(k)) / nd;
            w[k] = {std::cos(angle), -std::sin(angle)};
        }
    }
}

// Forward transforms of one power-of-two length M by the radix-2 engine.
// Frames up to kSubLength points go to the engine whole, two at a time where
// two are ready (each lane gets the bits it gets alone). A longer frame is
// taken through the same decimation-in-time stages in two steps: the engine
// transforms its S = M / kSubLength decimated sub-frames a[s + S i] (in pairs),
// placed in bit-reversed order of s, which are the first log2(kSubLength)
// stages; the last log2 S stages run here with twiddles exp(-2 pi i j / M)
// from unit_roots, within sqrt2 (2u + g(3) pi / 2) <= 12u of exact for
// j <= M/4, and exp(-2 pi i (j + M/4) / M) = -i exp(-2 pi i j / M) exactly
// beyond. So every twiddle is within the engine's
// bound for a length-kSubLength transform, and the stages are those of the
// radix-2 transform of length M.
class ScreenTransform {
public:
    ScreenTransform(std::size_t M, WorkMeter& meter)
        : M_(M), sub_length_(std::min(M, kSubLength)), sub_(sub_length_, false), pair_(sub_length_), meter_(meter) {
        if (M_ > sub_length_) {
            const std::size_t quarter = M_ / 4;
            top_ = block_vector<std::complex<double>>("the twiddle factors", {M_ / 2});
            unit_roots(M_, std::span(top_).first(quarter), meter_);
            for (std::size_t j = 0; j < quarter; ++j) {
                top_[j + quarter] = {top_[j].imag(), -top_[j].real()};
            }
        }
    }

    // The longest frame the engine transforms in pairs; the engine's twiddles
    // for this length bound the error of every twiddle a longer frame uses.
    static constexpr std::size_t kSubLength = std::size_t{1} << 16;

    void operator()(ComplexVector& a) {
        if (M_ == sub_length_) {
            sub_(a);
            return;
        }
        const std::size_t S = M_ / sub_length_;
        ComplexVector& out = output_;
        if (out.size() != M_) {
            out = block_vector<std::complex<double>>("the transform", {M_});
        }
        for (std::size_t t = 0; t < S; t += 2) {
            const std::size_t s0 = reversed(t, S);
            const std::size_t s1 = reversed(t + 1, S);
            for (std::size_t i = 0; i < sub_length_; ++i) {
                const std::complex<double> v0 = a[s0 + S * i];
                const std::complex<double> v1 = a[s1 + S * i];
                pair_[i] = {{v0.real(), v1.real()}, {v0.imag(), v1.imag()}};
            }
            sub_(pair_);
            for (std::size_t i = 0; i < sub_length_; ++i) {
                out[t * sub_length_ + i] = {pair_[i].re[0], pair_[i].im[0]};
                out[(t + 1) * sub_length_ + i] = {pair_[i].re[1], pair_[i].im[1]};
            }
            meter_.add(2 * sub_length_);
        }
        for (std::size_t len = 2 * sub_length_; len <= M_; len *= 2) {
            const std::size_t half = len / 2;
            const std::size_t stride = M_ / len;
            for (std::size_t b = 0; b < M_; b += len) {
                for (const auto [first, last] : MeteredBlocks(half, meter_)) {
                    for (std::size_t j = first; j < last; ++j) {
                        const std::complex<double> w = top_[j * stride];
                        const std::complex<double> h = out[b + j + half];
                        const std::complex<double> v{h.real() * w.real() - h.imag() * w.imag(),
                                                     h.imag() * w.real() + h.real() * w.imag()};
                        const std::complex<double> u = out[b + j];
                        out[b + j] = {u.real() + v.real(), u.imag() + v.imag()};
                        out[b + j + half] = {u.real() - v.real(), u.imag() - v.imag()};
                    }
                }
            }
        }
        a.swap(out);
    }

    void operator()(ComplexVector& a, ComplexVector& b) {
        if (M_ != sub_length_) {
            (*this)(a);
            (*this)(b);
            return;
        }
        for (std::size_t i = 0; i < M_; ++i) {
            pair_[i] = {{a[i].real(), b[i].real()}, {a[i].imag(), b[i].imag()}};
        }
        sub_(pair_);
        for (std::size_t i = 0; i < M_; ++i) {
            a[i] = {pair_[i].re[0], pair_[i].im[0]};
            b[i] = {pair_[i].re[1], pair_[i].im[1]};
        }
    }

private:
    // t with its log2(S) bits reversed.
    static std::size_t reversed(std::size_t t, std::size_t S) {
        std::size_t r = 0;
        for (std::size_t bit = 1; bit < S; bit *= 2) {
            r = r * 2 + ((t & bit) != 0 ? 1 : 0);
        }
        return r;
    }

    std::size_t M_;
    std::size_t sub_length_;
    FrameTransform sub_;
    FramePair pair_;
    ComplexVector top_;     // exp(-2 pi i j / M), j < M/2, when M > sub_length_
    ComplexVector output_;  // the output of a split transform, swapped with the frame
    WorkMeter& meter_;
};

// The DFT of z at the bins 0 .. K - 1 by the chirp convolution, and the bound
// Dz on the distance of every value from the exact one (see above); s1 and n2
// bound the 1-norm and the 2-norm of z. The bound is NaN when the transform
// length is beyond what it covers.
struct ChirpSpectrum {
    ComplexVector values;
    double error;
};

ChirpSpectrum chirp_dft(const ComplexVector& z, std::size_t K, double s1, double n2, WorkMeter& meter) {
    const std::size_t m = z.size();
    const std::size_t M = chirp_length(m, K);
    const double Md = static_cast<double>(M);
    const double L = std::log2(Md);
    const double mu = radix2_twiddle_bound(static_cast<double>(std::min(M, ScreenTransform::kSubLength)));
    if (std::isnan(mu) || M > (std::size_t{1} << 40)) {
        return {{}, std::nan("")};
    }
    const double eta = mu + rounding_gamma(4.0) * (kSqrt2 + mu);
    const double eps_f = L * eta / (1.0 - L * eta);
    const double mu_c = kChirpError;
    const double g2 = rounding_gamma(2.0);

    const ComplexVector c = chirp(m, meter);
    ComplexVector B = chirp_kernel(c, K, M, meter);
    ComplexVector A = block_vector<std::complex<double>>("the transform", {M});
    chirp_inputs(z, c, A, meter);
    ScreenTransform forward(M, meter);
    forward(A, B);
    const double bs = largest_l1_modulus(B, meter);
    conjugate_product(A, B, meter);  // conjugated for the inverse below
    ComplexVector().swap(B);
    forward(A);  // conj(FFT(conj(P))) = M IFFT(P); the conjugation and the 1 / M are exact
    ComplexVector values(K);
    chirp_outputs(A, c, K, values, meter);

    const double beta = std::sqrt(Md) * std::sqrt(static_cast<double>(m + K - 1)) * (eps_f * (1.0 + mu_c) + mu_c);
    const double b_max = bs + beta;
    const double e1 = n2 * (mu_c + kSqrt2 * g2 * (1.0 + mu_c));
    const double a_norm = n2 * (1.0 + mu_c) * (1.0 + kSqrt2 * g2);
    const double D = b_max * e1 + a_norm * (bs * eps_f + beta + kSqrt2 * g2 * bs * (1.0 + eps_f) +
                                            eps_f * bs * (1.0 + eps_f) * (1.0 + kSqrt2 * g2));
    const double underflow = 0x1p-1000 * (std::max(b_max, 1.0) + static_cast<double>(2 * m));
    return {std::move(values), D + (mu_c + kSqrt2 * g2 * (1.0 + mu_c)) * (s1 + D) + underflow};
}

// The DFT of the real series x at the bins 0 .. n/2, and the bound Ef.
ChirpSpectrum real_dft(const std::vector<double>& x, double s1, double n2, WorkMeter& meter) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    if (n % 2 != 0) {
        return chirp_dft(ComplexVector(x.begin(), x.end()), half + 1, s1, n2, meter);
    }
    ComplexVector z(half);
    for (std::size_t j = 0; j < half; ++j) {
        z[j] = {x[2 * j], x[2 * j + 1]};
    }
    const ChirpSpectrum Z = chirp_dft(z, half, s1, n2, meter);
    if (Z.values.empty()) {
        return Z;
    }
    ComplexVector t = block_vector<std::complex<double>>("the twiddle factors", {half + 1});
    unit_roots(n, t, meter);
    ComplexVector X(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const std::complex<double> zk = Z.values[k % half];
        const std::complex<double> zc = std::conj(Z.values[(half - k % half) % half]);
        const double er = (zk.real() + zc.real()) * 0.5;
        const double ei = (zk.imag() + zc.imag()) * 0.5;
        const double orr = (zk.imag() - zc.imag()) * 0.5;  // (zk - zc) / (2i)
        const double oi = (zc.real() - zk.real()) * 0.5;
        const double tr = t[k].real();
        const double ti = t[k].imag();
        X[k] = {er + (tr * orr - ti * oi), ei + (tr * oi + ti * orr)};
    }
    const double mu_t = 17.0 * kUnit;
    return {std::move(X), 2.0 * Z.error + (mu_t + 8.0 * kUnit) * 1.01 * (s1 + Z.error)};
}

}  // namespace

std::vector<unsigned char> strongest_bin_candidates(const std::vector<double>& x, Interrupt& interrupt) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    if (n < kMinLength) {
        return {};
    }
    const NormBounds norms = norm_bounds(x.data(), n);
    const double s1 = norms.l1;
    const double n2 = norms.l2;
    if (!std::isfinite(s1) || !(s1 >= 0x1p-300) || s1 > 0x1p500) {
        return {};  // also every NaN or infinite sample
    }
    const double nd = static_cast<double>(n);
    WorkMeter meter(interrupt);
    const ChirpSpectrum X = real_dft(x, s1, n2, meter);
    if (!(X.error >= 0.0)) {
        return {};
    }

    std::vector<double> power(half);
    double top = 0.0;
    double amplitude = 0.0;
    for (std::size_t k = 1; k <= half; ++k) {
        const double re = X.values[k].real();
        const double im = X.values[k].imag();
        power[k - 1] = re * re + im * im;
        top = std::max(top, power[k - 1]);
        amplitude = std::max(amplitude, std::fabs(re) + std::fabs(im));
    }
    amplitude *= 1.0 + 2.0 * kUnit;

    const double g2 = rounding_gamma(2.0);
    const double e_naive = s1 * direct_dft_rate(nd, (kTwoPi / 2.0) * nd) + nd * 0x1p-1074;
    const double E = e_naive + X.error;
    const double bound = 2.0 * E * amplitude + 2.0 * E * E + g2 * (amplitude + 2.0 * E) * (amplitude + 2.0 * E) +
                         g2 * amplitude * amplitude + 0x1p-1073;
    const double threshold = top - 2.0 * (bound * (1.0 + 0x1p-20) + kUnit * top);

    std::vector<unsigned char> candidate(half);
    std::size_t count = 0;
    for (std::size_t k = 0; k < half; ++k) {
        candidate[k] = power[k] >= threshold;
        count += candidate[k];
    }
    // Each candidate costs up to n sine-cosine pairs; the full scan shares a
    // quarter of its evaluations along its chains of doubled bins.
    if (4 * count > 3 * half) {
        return {};
    }
    return candidate;
}

}  // namespace movari
