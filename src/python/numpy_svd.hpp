// The thin SVD of the exact subspace solver: numpy.linalg.svd with
// full_matrices=False, called through the interpreter.
#pragma once

#include <cstddef>
#include <vector>

#include "core/supplied_routines.hpp"
#include "python/interchange.hpp"

namespace movari {

// Hands the matrix to NumPy and copies the three factors it returns, so that
// the views it hands out stay valid whatever Python code does with NumPy's
// arrays afterwards (a signal handler run by a poll may free or resize an
// array that a replacement of numpy.linalg.svd kept). Python errors of the
// import, the call and the conversions propagate unchanged; a U or Vt that is
// not 2-D, or an S that is not 1-D, fails in the checked view with its
// dimension message.
class NumpyThinSvd final : public ThinSvd {
public:
    ThinSvdFactors factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) override;
    void release() override;

private:
    std::vector<double> u_;
    std::vector<double> s_;
    std::vector<double> vt_;
};

}  // namespace movari
