#include "transforms/frequency_screen.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "transforms/chirp.hpp"
#include "transforms/direct_dft.hpp"
#include "transforms/mixed_radix.hpp"
#include "transforms/rounding.hpp"
#include "transforms/transform_plan.hpp"

namespace movari {

// The naive DFT that the dominant-frequency estimate scans computes, for bin
// k = 1 .. n/2, re = sum_j cos(t_j) x_j and im = -sum_j x_j sin(t_j) in
// increasing j, with t_j = fl(j * fl(fl(2pi * k) / n)), and the power
// fl(fl(re re) + fl(im im)). The screen computes every bin's DFT value Xs_k at
// once by a mixed-radix transform (a chirp transform for lengths with
// another prime factor) and bounds, uniformly in k, the distance between
// its power and the naive power. A bin whose screened power lies more than
// twice that bound below the largest screened power is strictly weaker than
// the bin holding that maximum, so it cannot win or tie.
//
// The arithmetic model (u, g(m), the library's sine and cosine within 2u) is
// that of transforms/rounding.hpp, the transforms' bounds those of
// transforms/mixed_radix.hpp and transforms/chirp.hpp.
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
// 2. The screened DFT. For even n the screen transforms the m = n/2 complex
//    samples z_j = x_{2j} + i x_{2j+1}, for odd n the m = n samples z_j = x_j;
//    below, S1 >= sum |z_j| (true for both packings) and N2 >= |z|_2 = |x|_2.
//    A mixed-radix transform (transforms/mixed_radix.hpp) of length T has,
//    for every input a, |FFT~(a) - F a|_2 <= eps_T sqrt(T) |a|_2
//    + U_T, eps_T = error(), U_T = underflow().
//
//    a) m = 2^a 3^b 5^c: Z = FFT(z) directly. The sup norm is at most the
//       2-norm, so every Z~_k is within Dz = eps_m sqrt(m) N2 + U_m of Z_k.
//
//    b) Any other m: the chirp transform of m samples at K bins
//       (transforms/chirp.hpp), whose every value is within
//       Dz = error(N2, S1) + underflow() of Z_k.
//
//    The transform a length takes is its TransformPlan's bounded() choice;
//    beyond the lengths it covers the screen gives no proof.
//
//    For odd n, X_k = Z_k. For even n, X_k = E_k + t_k O_k with
//    E_k = (Z_k + conj Z_{m-k}) / 2, O_k = (Z_k - conj Z_{m-k}) / (2i), indices
//    modulo m, and t_k = exp(-2 pi i k / n) from UnitRoots, within
//    mu_t = kUnitRootError <= 15.3u of exact. With W = S1 + Dz >= |Z~|, the
//    sums and halvings put E~ and O~ within Dz + u W of E and O, and the
//    product and the last sum add at most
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
// naive scan is as cheap, for lengths beyond the bounded transforms, and when
// the band holds most bins.

namespace {

constexpr std::size_t kMinLength = 32;

// The DFT of z at the bins 0 .. K - 1 (at least; K <= z.size()) and the
// bound Dz on the distance of every value from the exact one (see above); s1
// and n2 bound the 1-norm and the 2-norm of z. The bound is NaN when the
// transform length is beyond what it covers.
struct ScreenedSpectrum {
    ComplexVector values;
    double error;
};

// The largest power and the largest |re| + |im| among values.
struct Peak {
    double power = 0.0;
    double amplitude = 0.0;
    void add(std::complex<double> v) {
        power = std::max(power, v.real() * v.real() + v.imag() * v.imag());
        amplitude = std::max(amplitude, std::fabs(v.real()) + std::fabs(v.imag()));
    }
};

// The transform of the m complex values z (interleaved parts) directly, its
// twiddles from roots of an order that m divides.
ScreenedSpectrum mixed_radix_dft(const double* z, std::size_t m, UnitRoots roots, double n2, WorkMeter& meter) {
    MixedRadixTransform transform(m, std::move(roots), meter);
    ComplexVector values = block_vector<std::complex<double>>("the transform", {m});
    transform(z, values);
    return {std::move(values),
            transform.error() * std::sqrt(static_cast<double>(m)) * n2 + transform.underflow()};
}

ScreenedSpectrum chirp_dft(const ComplexVector& z, std::size_t K, double s1, double n2, WorkMeter& meter) {
    ChirpTransform transform(z.size(), K, meter);
    ComplexVector values;
    transform(z, values, meter);
    return {std::move(values), transform.error(n2, s1) + transform.underflow()};
}

// The DFT of the real series x at the bins 1 .. n/2, bin k at index
// k modulo values.size(), the bound Ef, and the peak of those bins. For even
// n the values of the packed series are combined in place, pairs k and m - k
// at a time (bin 0 is not needed; its place takes bin m = n/2).
ScreenedSpectrum real_dft(const std::vector<double>& x, double s1, double n2, Peak& peak, WorkMeter& meter) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    const std::size_t m = n % 2 != 0 ? n : half;
    const Algorithm algorithm = TransformPlan(m, false).bounded();
    if (algorithm == Algorithm::direct) {
        return {{}, std::nan("")};
    }
    if (n % 2 != 0) {
        const ComplexVector z(x.begin(), x.end());
        ScreenedSpectrum X = algorithm == Algorithm::mixed_radix
                                 ? mixed_radix_dft(reinterpret_cast<const double*>(z.data()), n, UnitRoots(n, meter),
                                                   n2, meter)
                                 : chirp_dft(z, half + 1, s1, n2, meter);
        for (std::size_t k = 1; k <= half && !X.values.empty(); ++k) {
            peak.add(X.values[k]);
        }
        return X;
    }
    // z_j = x_{2j} + i x_{2j+1} are x's own pairs.
    const UnitRoots t(n, meter);
    ScreenedSpectrum Z;
    if (algorithm == Algorithm::mixed_radix) {
        Z = mixed_radix_dft(x.data(), half, t, n2, meter);
    } else {
        ComplexVector z = block_vector<std::complex<double>>("the transform", {half});
        for (std::size_t j = 0; j < half; ++j) {
            z[j] = {x[2 * j], x[2 * j + 1]};
        }
        Z = chirp_dft(z, half, s1, n2, meter);
    }
    if (Z.values.empty()) {
        return Z;
    }
    // X_k from Z_k, zc = conj Z_{m-k} and t_k.
    const auto combine = [&t](std::complex<double> zk, std::complex<double> zmk, std::size_t k) {
        const std::complex<double> zc = std::conj(zmk);
        const double er = (zk.real() + zc.real()) * 0.5;
        const double ei = (zk.imag() + zc.imag()) * 0.5;
        const double orr = (zk.imag() - zc.imag()) * 0.5;  // (zk - zc) / (2i)
        const double oi = (zc.real() - zk.real()) * 0.5;
        const std::complex<double> w = t[k];
        return std::complex<double>{er + (w.real() * orr - w.imag() * oi), ei + (w.real() * oi + w.imag() * orr)};
    };
    ComplexVector& v = Z.values;
    v[0] = combine(v[0], v[0], half);
    peak.add(v[0]);
    for (const auto [begin, end] : MeteredBlocks(half / 2, meter)) {
        for (std::size_t k = begin + 1; k <= end; ++k) {
            const std::complex<double> zk = v[k];
            const std::complex<double> zj = v[half - k];
            v[k] = combine(zk, zj, k);
            v[half - k] = combine(zj, zk, half - k);  // the same value twice for k = m/2
            peak.add(v[k]);
            peak.add(v[half - k]);
        }
    }
    const double mu_t = kUnitRootError;
    return {std::move(Z.values), 2.0 * Z.error + (mu_t + 8.0 * kUnit) * 1.01 * (s1 + Z.error)};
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
    Peak peak;
    const ScreenedSpectrum X = real_dft(x, s1, n2, peak, meter);
    if (!(X.error >= 0.0)) {
        return {};
    }
    const double top = peak.power;
    const double amplitude = peak.amplitude * (1.0 + 2.0 * kUnit);

    const double g2 = rounding_gamma(2.0);
    const double e_naive = s1 * direct_dft_rate(nd, (kTwoPi / 2.0) * nd) + nd * 0x1p-1074;
    const double E = e_naive + X.error;
    const double bound = 2.0 * E * amplitude + 2.0 * E * E + g2 * (amplitude + 2.0 * E) * (amplitude + 2.0 * E) +
                         g2 * amplitude * amplitude + 0x1p-1073;
    const double threshold = top - 2.0 * (bound * (1.0 + 0x1p-20) + kUnit * top);

    std::vector<unsigned char> candidate(half);
    std::size_t count = 0;
    for (std::size_t k = 1; k <= half; ++k) {
        const std::complex<double> v = X.values[k < X.values.size() ? k : 0];
        candidate[k - 1] = v.real() * v.real() + v.imag() * v.imag() >= threshold;
        count += candidate[k - 1];
    }
    // Each candidate costs up to n sine-cosine pairs; the full scan shares a
    // quarter of its evaluations along its chains of doubled bins.
    if (4 * count > 3 * half) {
        return {};
    }
    return candidate;
}

}  // namespace movari
