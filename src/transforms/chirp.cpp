#include "transforms/chirp.hpp"

#include <algorithm>
#include <cmath>

#include "core/buffers.hpp"
#include "core/constants.hpp"

namespace movari {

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

std::size_t chirp_length(std::size_t m, std::size_t K) {
    std::size_t M = 1;
    while (M < m + K - 1) {
        M *= 2;
    }
    return M;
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

// n values in a recursive sum are within rounding_gamma(n) of the exact sum relative to
// the sum of magnitudes; a square below the normal range loses at most 2^-1075
// more; the square root and the product add two roundings, which the last
// factor covers.
NormBounds norm_bounds(const double* x, std::size_t n) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        s1 += std::fabs(x[j]);
        s2 += x[j] * x[j];
    }
    const double nd = static_cast<double>(n);
    const double sum_margin = 1.0 + 2.0 * rounding_gamma(nd + 2.0);
    return {s1 * sum_margin, std::sqrt(s2 * sum_margin + nd * 0x1p-1074) * (1.0 + 2.0 * kUnit)};
}

// The library's value of each term is within 2u + gamma(4) max_angle of the
// exact angle's (the derivative of sine and cosine is at most 1), and the
// products and the recursive sum add at most gamma(terms) sum |x_j| (the terms
// are at most 1).
double direct_dft_rate(double terms, double max_angle) {
    return rounding_gamma(terms) + kLibraryTrigError + rounding_gamma(4.0) * max_angle;
}

}  // namespace movari
