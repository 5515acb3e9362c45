// The routines a caller supplies to the numeric library: the thin SVD of the
// exact subspace solver and the complex DFT of the variational mode
// decomposition. The module supplies NumPy's; a C++ caller its own.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace movari {

// A row-major matrix in memory that its provider owns.
struct MatrixView {
    const double* data;
    std::size_t rows;
    std::size_t cols;

    double operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// The factors of X = U diag(S) Vt, in the provider's memory.
struct ThinSvdFactors {
    MatrixView u;
    std::span<const double> s;
    MatrixView vt;
};

// A thin singular value decomposition supplied by the caller of the exact solver.
class ThinSvd {
public:
    virtual ~ThinSvd() = default;

    // Factors the row-major rows x cols matrix x, which it takes over so that
    // no copy of it need stay beside the factorisation. The factors stay valid
    // until the next call or the end of the object; their sizes are whatever
    // the factorisation returned, which the caller checks.
    virtual ThinSvdFactors factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) = 0;

    // Frees the factors of the last call, whose views are then invalid; for
    // a provider that holds them in memory of its own. Nothing by default.
    virtual void release() {}
};

// The forward and inverse complex DFT the variational mode decomposition
// runs on (NumPy's in the module). Lengths are the caller's to keep; the
// decomposition checks them.
class ComplexFft {
public:
    virtual ~ComplexFft() = default;
    // X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled.
    virtual std::vector<std::complex<double>> forward(const std::vector<double>& x) = 0;
    // x[j] = (1/n) sum_k X[k] exp(+2 pi i j k / n).
    virtual std::vector<std::complex<double>> inverse(const std::vector<std::complex<double>>& X) = 0;
};

}  // namespace movari
