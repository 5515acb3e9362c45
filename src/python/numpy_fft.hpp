// The complex DFT of the variational mode decomposition: NumPy's fft and
// ifft, imported by name for every call and called with one positional
// argument and NumPy's default length and normalisation.
#pragma once

#include <complex>
#include <vector>

#include "core/supplied_routines.hpp"

namespace movari {

class NumpyFft final : public ComplexFft {
public:
    // numpy.fft.fft of a new float64 array holding x.
    std::vector<std::complex<double>> forward(const std::vector<double>& x) override;
    // numpy.fft.ifft of a new complex128 array holding X.
    std::vector<std::complex<double>> inverse(const std::vector<std::complex<double>>& X) override;
};

}  // namespace movari
