#include "transforms/chirp.hpp"

#include <algorithm>
#include <cmath>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "transforms/rounding.hpp"

namespace movari {

// The bound, in the model of transforms/rounding.hpp. With N2 >= |z|_2,
// S1 >= sum |z_j|, mu_c = kChirpError (every computed chirp value within it of
// exact, see chirp() below), e_c = mu_c + sqrt2 g(2) (1 + mu_c),
// nb = |b|_2 = sqrt(m + K - 1), eps = radix2_error(M) and F the exact
// transform:
// - |a~ - a|_2 <= N2 e_c, so the computed A~ = FFT(a~) satisfies
//   |A~ - F a|_2 <= sqrt(M) N2 alpha, alpha = eps (1 + e_c) + e_c, and
//   |A~|_2 <= sqrt(M) N2 (1 + alpha);
// - likewise |B~ - F b|_2 <= sqrt(M) nb beta, beta = eps (1 + mu_c) + mu_c;
//   Bs >= max |B~_i| is measured;
// - P~ = fl(A~ . B~): the exact inverse transform of P~ - P at one position
//   is at most (1/M) sum |P~_i - P_i|, and Cauchy-Schwarz on the three parts
//   of P~ - P (the product's rounding, (A~ - A) B~, A (B~ - B)) gives
//   N2 nb (sqrt2 g(2) (1 + alpha)(1 + beta) + alpha (1 + beta) + beta);
// - the inverse (the engine on conj(P~), then the exact conjugation and
//   1 / M, exact for a power of two) errs by at most eps |P~|_2 / sqrt(M)
//   <= eps (1 + sqrt2 g(2)) Bs N2 (1 + alpha) at any position;
// so every y~_k is within dy = N2 kappa of y_k, kappa the sum of those two
// coefficients, and Z~_k = fl(c~_k y~_k) within
//     dz = dy + e_c (S1 + dy)   of Z_k (|y_k| <= S1).
// The m + K - 1 distances k - j the K bins need fall on distinct positions of
// b (M >= m + K - 1), so nothing wraps onto them.
//
// Underflow: below the normal range additions are exact and a product or
// halving adds at most 2^-1074 to an element; a stage's such errors, of
// 2-norm at most 2^-1072 sqrt(M), grow by at most sqrt(M) through the rest of
// a transform, the product by B~ multiplies them by Bs < 1.5 M (as
// |B~_i| <= |b|_1 + sqrt(M) nb beta), and the inverse divides by M: less than
// 2^-1072 (2L + 4) M^1.5 <= 2^-1020 at any value for M = 2^L <= 2^30.
//
// No intermediate overflows while S1 <= 2^500: every one is below 2^30 M^2 S1.

namespace {

// Every value of chirp() is within this distance of the exact chirp value.
constexpr double kChirpError = 30.0 * kUnit;

// The angle is formed from the exact integer r = j^2 mod 2m, below 2m, as
// fl(fl(2pi r) / (2m)): within rounding_gamma(3) 2pi of pi r / m, so with the
// library's 2u each part is within 2u + rounding_gamma(3) 2pi and the value within
// sqrt2 (2u + rounding_gamma(3) 2pi) <= kChirpError of exact. As
// (m - j)^2 = m^2 + j^2 modulo 2m, c_{m-j} = (-1)^m c_j exactly, so only the
// first half is evaluated.
ComplexVector chirp(std::size_t m, WorkMeter& meter) {
    ComplexVector c = block_vector<std::complex<double>>("the chirp", {m});
    const auto two_m = static_cast<double>(2 * m);
    std::size_t r = 0;  // j^2 mod 2m, advanced by 2j + 1
    for (const auto [begin, end] : MeteredBlocks(m / 2 + 1, meter)) {
        for (std::size_t j = begin; j < end; ++j) {
            const double phi = (kTwoPi * static_cast<double>(r)) / two_m;
            c[j] = {std::cos(phi), -std::sin(phi)};
            r += 2 * j + 1;
            while (r >= 2 * m) {
                r -= 2 * m;
            }
        }
    }
    const double sign = m % 2 == 0 ? 1.0 : -1.0;
    for (std::size_t j = m / 2 + 1; j < m; ++j) {
        c[j] = {sign * c[m - j].real(), sign * c[m - j].imag()};
    }
    meter.add(m / 2);
    return c;
}

ComplexVector chirp_kernel(const ComplexVector& c, std::size_t K, std::size_t M, WorkMeter& meter) {
    ComplexVector b = block_vector<std::complex<double>>("the chirp kernel", {M});
    meter.add(M);
    for (std::size_t d = 0; d < K; ++d) {
        b[d] = std::conj(c[d]);
    }
    for (std::size_t d = 1; d < c.size(); ++d) {
        b[M - d] = std::conj(c[d]);
    }
    meter.add(K + c.size());
    return b;
}

void chirp_inputs(const ComplexVector& z, const ComplexVector& c, ComplexVector& a, WorkMeter& meter) {
    for (std::size_t j = 0; j < z.size(); ++j) {
        a[j] = {z[j].real() * c[j].real() - z[j].imag() * c[j].imag(),
                z[j].real() * c[j].imag() + z[j].imag() * c[j].real()};
    }
    std::fill(a.begin() + static_cast<std::ptrdiff_t>(z.size()), a.end(), std::complex<double>(0.0, 0.0));
    meter.add(a.size());
}

void conjugate_product(ComplexVector& a, const ComplexVector& B, WorkMeter& meter) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double ar = a[i].real();
        const double ai = a[i].imag();
        const double br = B[i].real();
        const double bi = B[i].imag();
        a[i] = {ar * br - ai * bi, -(ar * bi + ai * br)};
    }
    meter.add(a.size());
}

void chirp_outputs(const ComplexVector& a, const ComplexVector& c, std::size_t K, ComplexVector& values,
                   WorkMeter& meter) {
    const double inverse_length = 1.0 / static_cast<double>(a.size());
    for (std::size_t k = 0; k < K; ++k) {
        const double yr = a[k].real() * inverse_length;
        const double yi = -a[k].imag() * inverse_length;
        values[k] = {c[k].real() * yr - c[k].imag() * yi, c[k].real() * yi + c[k].imag() * yr};
    }
    meter.add(K);
}

double largest_l1_modulus(const ComplexVector& z, WorkMeter& meter) {
    double m = 0.0;
    for (const std::complex<double>& v : z) {
        m = std::max(m, std::fabs(v.real()) + std::fabs(v.imag()));
    }
    meter.add(z.size());
    return m * (1.0 + 2.0 * kUnit);
}

}  // namespace

std::size_t chirp_length(std::size_t m, std::size_t K) {
    std::size_t M = 1;
    while (M < m + K - 1) {
        M *= 2;
    }
    return M;
}

ChirpTransform::ChirpTransform(std::size_t m, std::size_t K, WorkMeter& meter)
    : m_(m), K_(K), c_(chirp(m, meter)), engine_(chirp_length(m, K), false),
      a_(block_vector<std::complex<double>>("the transform", {chirp_length(m, K)})) {
    const std::size_t M = a_.size();
    B_ = chirp_kernel(c_, K, M, meter);
    engine_(B_);
    const double bs = largest_l1_modulus(B_, meter);
    const double eps = radix2_error(M, meter);
    const double g2 = kSqrt2 * rounding_gamma(2.0);
    const double mu_c = kChirpError;
    e_c_ = mu_c + g2 * (1.0 + mu_c);
    const double alpha = eps * (1.0 + e_c_) + e_c_;
    const double beta = eps * (1.0 + mu_c) + mu_c;
    const double nb = std::sqrt(static_cast<double>(m + K - 1)) * (1.0 + kUnit);
    kappa_ = eps * (1.0 + g2) * (1.0 + alpha) * bs +
             nb * (g2 * (1.0 + alpha) * (1.0 + beta) + alpha * (1.0 + beta) + beta);
}

void ChirpTransform::operator()(const ComplexVector& z, ComplexVector& values, WorkMeter& meter) {
    chirp_inputs(z, c_, a_, meter);
    engine_(a_);
    conjugate_product(a_, B_, meter);  // conjugated for the inverse: conj(FFT(conj(P))) = M IFFT(P)
    engine_(a_);
    values.resize(K_);
    chirp_outputs(a_, c_, K_, values, meter);
}

}  // namespace movari
