#include "python/numpy_svd.hpp"

#include <utility>

#include "core/buffers.hpp"

namespace movari {

ThinSvdFactors NumpyThinSvd::factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) {
    const py::module_ linalg = py::module_::import("numpy.linalg");
    py::object result;
    try {
        // The matrix goes to NumPy without a copy and is released with the call.
        result = linalg.attr("svd")(array_over_matrix(std::move(x), rows, cols), py::arg("full_matrices") = false);
    } catch (const py::error_already_set& e) {
        // A workspace NumPy could not allocate comes without a message; it
        // holds at least a copy of the matrix, which the factorisation overwrites.
        if (is_unexplained_memory_error(e)) {
            const std::size_t extents[] = {rows, cols};
            throw AllocationError(allocation_message("the SVD of the trajectory matrix", extents,
                                                     element_name<double>(), sizeof(double), true));
        }
        throw;
    }
    const py::tuple parts(std::move(result));
    const Float64Array U = float64_array_from_object(parts[0]);
    const Float64Array S = float64_array_from_object(parts[1]);
    const Float64Array Vt = float64_array_from_object(parts[2]);
    const auto Uv = U.unchecked<2>();
    const auto Sv = S.unchecked<1>();
    const auto Vv = Vt.unchecked<2>();
    u_ = U;
    s_ = S;
    vt_ = Vt;
    // Converted arrays are row-major and contiguous, as the views assume.
    const auto size = [](py::ssize_t n) { return static_cast<std::size_t>(n); };
    return {{U.data(), size(Uv.shape(0)), size(Uv.shape(1))},
            {S.data(), size(Sv.shape(0))},
            {Vt.data(), size(Vv.shape(0)), size(Vv.shape(1))}};
}

void NumpyThinSvd::release() {
    u_ = py::object();
    s_ = py::object();
    vt_ = py::object();
}

}  // namespace movari
