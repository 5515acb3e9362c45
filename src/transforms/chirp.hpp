// The chirp (Bluestein) transform of the bounded fast paths, with its proven
// error bound: the DFT of m samples at bins 0 .. K - 1 as a cyclic
// convolution of length M = chirp_length(m, K) on the radix-2 engine,
//     Z_k = c_k y_k,  y = IFFT(FFT(a) . FFT(b)),  a_j = z_j c_j,
// with the chirp c_j = exp(-i pi j^2 / m) and b_d = conj(c_d) at distance d.
// Its values are not those of the specified transforms (transforms/fft.hpp):
// it only screens and decides roundings, within the bound below.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"
#include "transforms/fft.hpp"

namespace movari {

// The smallest power of two M >= m + K - 1.
std::size_t chirp_length(std::size_t m, std::size_t K);

// The longest convolution the bound covers (see chirp.cpp).
constexpr std::size_t kMaxChirpLength = std::size_t{1} << 30;

class ChirpTransform {
public:
    // 1 <= K <= m and chirp_length(m, K) <= kMaxChirpLength; the meter is
    // polled by the constructor and by every call. Makes the chirp and the
    // transformed kernel once, in O(M log M).
    ChirpTransform(std::size_t m, std::size_t K, WorkMeter& meter);
    std::size_t size() const { return m_; }
    std::size_t bins() const { return K_; }
    // values (resized to bins()) = the transform of z, z.size() <= size(),
    // zeros beyond.
    void operator()(const ComplexVector& z, ComplexVector& values, WorkMeter& meter);
    // For finite z with |z|_2 <= n2 and sum |z_j| <= s1 <= 2^500, every
    // computed value is within error(n2, s1) + underflow() of the exact DFT
    // value.
    double error(double n2, double s1) const {
        const double dy = n2 * kappa_;
        return dy + e_c_ * (s1 + dy);
    }
    // The contribution of gradual underflow to that bound.
    static constexpr double underflow() { return 0x1p-1020; }

private:
    std::size_t m_;
    std::size_t K_;
    ComplexVector c_;      // the chirp
    FrameTransform engine_;
    ComplexVector B_;      // FFT(b)
    ComplexVector a_;      // the convolution's working buffer
    double e_c_ = 0.0;
    double kappa_ = 0.0;
};

}  // namespace movari
