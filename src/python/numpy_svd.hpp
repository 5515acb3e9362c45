// The thin SVD of the exact subspace solver: numpy.linalg.svd with
// full_matrices=False, called through the interpreter.
#pragma once

#include <cstddef>
#include <vector>

#include "core/supplied_routines.hpp"
#include "python/interchange.hpp"

namespace movari {

// Keeps the three factors NumPy returned alive for the views it hands out.
// Python errors of the import, the call and the conversions propagate
// unchanged; a U or Vt that is not 2-D, or an S that is not 1-D, fails in
// the checked view with its dimension message.
class NumpyThinSvd final : public ThinSvd {
public:
    ThinSvdFactors factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) override;
    void release() override;

private:
    py::object u_;
    py::object s_;
    py::object vt_;
};

}  // namespace movari
