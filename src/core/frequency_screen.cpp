#include "core/frequency_screen.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/constants.hpp"
#include "gabor/fft.hpp"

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
// Arithmetic model. u = 2^-53, g(m) = m u / (1 - m u). A floating-point
// operation on finite values that does not overflow returns
// (exact)(1 + d) + e with |d| <= u, e = 0 for additions and subtractions and
// |e| <= 2^-1075 for products and quotients (gradual underflow). A complex
// product by the plain formula has error at most sqrt2 g(2) |z| |w|.
//
// Assumption on the math library: for every finite double t, sin(t) and
// cos(t) lie in [-1, 1] and within 2^-52 = 2u of the exact values (two units
// in the last place for results in [1/2, 1); the system library's documented
// errors are at most one).
//
// 1. The naive sums. The angle is t_j = 2pi j k / n (1 + d), |d| <= g(4): the
//    constant 2pi differs from the double by less than u relative, and three
//    roundings follow. With t <= pi (n - 1), the library's cosine and sine
//    are within 2u + g(4) pi n of those of the exact angle, and the
//    recursive sums add at most g(n) sum |x_j| (the terms are bounded by
//    |x_j|). So re and im are within
//        Es = S1 (g(n) + 2u + g(4) pi n) + n 2^-1075
//    of the real and imaginary parts of the exact DFT value X_k, S1 = sum |x_j|.
//
// 2. The chirp convolution. With c_j = exp(-i pi j^2 / n),
//        X_k = c_k y_k,  y_k = sum_j a_j conj(c_{k-j}),  a_j = x_j c_j,
//    and y_0 .. y_{n/2} are values of the cyclic convolution of length
//    M >= n + n/2 (a power of two) computed as y = IFFT(FFT(a) . B),
//    B = FFT(b), with b_m = conj(c_m) at m for m <= n/2 and at M - m for
//    0 < m < n: the n + n/2 distances k - j the kept bins need fall on
//    distinct positions, so nothing wraps onto them. The chirp angle is formed
//    from the exact integer j^2 mod 2n, below 2n, as fl(fl(2pi m) / (2n)), so
//    it is within g(3) 2pi of pi m / n and every computed chirp value is
//    within mu_c = sqrt2 (2u + g(3) 2pi) <= 30u of the exact one.
//
//    The radix-2 engine advances the twiddles of a stage by w <- w * r from
//    w = 1. The root's angle fl(2pi / len) is within g(2) pi of the exact
//    one, so |r~ - r| <= mu1 = sqrt2 (2u + g(2) pi) <= 12u, and the j-th
//    twiddle is within j rho q^j of the exact one, rho = mu1 + sqrt2 g(2)
//    (1 + mu1), q = 1 + rho (1 + u): every twiddle of a length-M transform is
//    within mu = (M / 2) rho 1.01 of exact while M rho <= 0.01, and the whole
//    transform, in the 2-norm, within eps_f = L eta / (1 - L eta) of the exact
//    transform relative to its norm, L = log2 M, eta = mu + g(4) (sqrt2 + mu)
//    (the standard bound for a radix-2 transform with perturbed twiddles). The
//    inverse is the same transform with conjugate roots followed by the
//    exact scaling by 1 / M.
//
//    Following each rounding through the linear steps, whose gains are at
//    most sqrt(M) for a transform and Bmax >= max |B_k| for the product by B,
//    the computed y~ satisfies, in the 2-norm,
//        |y~ - y| <= D = Bmax e1 + |a~| (Bs eps_f + beta + sqrt2 g(2) Bs
//                        (1 + eps_f) + eps_f Bs (1 + eps_f) (1 + sqrt2 g(2)))
//    with e1 = N2 (mu_c + u (1 + mu_c)) the error of a~, |a~| <= N2 (1 + mu_c)
//    (1 + u), N2 = |x|_2, Bs >= max |B~_k| the computed spectrum's largest
//    modulus, beta = sqrt(M) sqrt(n + n/2) (eps_f (1 + mu_c) + mu_c) >= |B~ - B|
//    and Bmax = Bs + beta. The last product by the chirp adds
//    (mu_c + sqrt2 g(2) (1 + mu_c)) |y~_k|, and |y~_k| <= |y_k| + D <= S1 + D,
//    so the real and imaginary parts of Xs_k are within
//        Ef = D + (mu_c + sqrt2 g(2) (1 + mu_c)) (S1 + D)
//    of those of X_k. Underflow adds at most 2^-1074 per element to each of
//    fewer than 2 L + 6 intermediate vectors of length M, amplified by at most
//    1.01 max(Bmax, 1) on its way to the output: below 2^-1000 (max(Bmax, 1) + n)
//    in all for M <= 2^40.
//
// 3. The powers. With E = Es + Ef + 2^-1000 (max(Bmax, 1) + n) and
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

constexpr double kUnit = 0x1p-53;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr std::size_t kMinLength = 32;

double gamma(double m) { return m * kUnit / (1.0 - m * kUnit); }

// The chirp exp(-i pi m / n) for m = j^2 mod 2n, j = 0 .. n - 1.
ComplexVector chirp(std::size_t n) {
    ComplexVector c(n);
    const auto two_n = static_cast<double>(2 * n);
    std::size_t m = 0;  // j^2 mod 2n, advanced by 2j + 1
    for (std::size_t j = 0; j < n; ++j) {
        const double phi = (kTwoPi * static_cast<double>(m)) / two_n;
        c[j] = {std::cos(phi), -std::sin(phi)};
        m += 2 * j + 1;
        while (m >= 2 * n) {
            m -= 2 * n;
        }
    }
    return c;
}

double largest_l1_modulus(const std::complex<double>* z, std::size_t count) {
    double m = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        m = std::max(m, std::fabs(z[i].real()) + std::fabs(z[i].imag()));
    }
    return m * (1.0 + 2.0 * kUnit);
}

}  // namespace

std::vector<unsigned char> strongest_bin_candidates(const std::vector<double>& x) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    if (n < kMinLength) {
        return {};
    }
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : x) {
        s1 += std::fabs(v);
        s2 += v * v;
    }
    if (!std::isfinite(s1) || !(s1 >= 0x1p-300) || s1 > 0x1p500) {
        return {};  // also every NaN or infinite sample
    }
    const double nd = static_cast<double>(n);
    const double sum_margin = 1.0 + 2.0 * gamma(nd + 2.0);
    s1 *= sum_margin;
    const double n2 = std::sqrt(s2 * sum_margin) * (1.0 + 2.0 * kUnit);

    std::size_t M = 1;
    while (M < n + half) {
        M *= 2;
    }
    const double Md = static_cast<double>(M);
    const double L = std::log2(Md);
    const double mu1 = 12.0 * kUnit;
    const double rho = mu1 + kSqrt2 * gamma(2.0) * (1.0 + mu1);
    if (Md * rho > 0.01) {
        return {};
    }
    const double mu = 0.5 * Md * rho * 1.01;
    const double eta = mu + gamma(4.0) * (kSqrt2 + mu);
    const double eps_f = L * eta / (1.0 - L * eta);
    const double mu_c = 30.0 * kUnit;

    const ComplexVector c = chirp(n);
    ComplexVector B(M);
    for (std::size_t m = 0; m <= half; ++m) {
        B[m] = std::conj(c[m]);
    }
    for (std::size_t m = 1; m < n; ++m) {
        B[M - m] = std::conj(c[m]);
    }
    FrameTransform forward(M, false);
    forward(B);
    ComplexVector A(M);
    for (std::size_t j = 0; j < n; ++j) {
        A[j] = {x[j] * c[j].real(), x[j] * c[j].imag()};
    }
    forward(A);
    const double bs = largest_l1_modulus(B.data(), M);
    for (std::size_t i = 0; i < M; ++i) {
        const double ar = A[i].real();
        const double ai = A[i].imag();
        const double br = B[i].real();
        const double bi = B[i].imag();
        A[i] = {ar * br - ai * bi, ar * bi + ai * br};
    }
    ComplexVector().swap(B);
    FrameTransform(M, true)(A);

    std::vector<double> power(half);
    double top = 0.0;
    double amplitude = 0.0;
    for (std::size_t k = 1; k <= half; ++k) {
        const double yr = A[k].real();
        const double yi = A[k].imag();
        const double re = c[k].real() * yr - c[k].imag() * yi;
        const double im = c[k].real() * yi + c[k].imag() * yr;
        power[k - 1] = re * re + im * im;
        top = std::max(top, power[k - 1]);
        amplitude = std::max(amplitude, std::fabs(re) + std::fabs(im));
    }
    amplitude *= 1.0 + 2.0 * kUnit;

    const double g2 = gamma(2.0);
    const double beta = std::sqrt(Md) * std::sqrt(nd + static_cast<double>(half)) * (eps_f * (1.0 + mu_c) + mu_c);
    const double b_max = bs + beta;
    const double e1 = n2 * (mu_c + kUnit * (1.0 + mu_c));
    const double a_norm = n2 * (1.0 + mu_c) * (1.0 + kUnit);
    const double D = b_max * e1 + a_norm * (bs * eps_f + beta + kSqrt2 * g2 * bs * (1.0 + eps_f) +
                                            eps_f * bs * (1.0 + eps_f) * (1.0 + kSqrt2 * g2));
    const double e_fft = D + (mu_c + kSqrt2 * g2 * (1.0 + mu_c)) * (s1 + D);
    const double e_naive = s1 * (gamma(nd) + 2.0 * kUnit + gamma(4.0) * (kTwoPi / 2.0) * nd) + nd * 0x1p-1074;
    const double E = e_naive + e_fft + 0x1p-1000 * (std::max(b_max, 1.0) + nd);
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
