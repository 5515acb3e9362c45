#include "python/numpy_svd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/buffers.hpp"

namespace movari {

namespace {

// One pass without an early exit, which the compiler vectorises (an integer
// flag, where a bool one is not): under 1 % of the factorisation's time.
bool all_finite(const std::vector<double>& x) {
    int not_finite = 0;
    for (const double v : x) {
        not_finite |= !(std::fabs(v) <= std::numeric_limits<double>::max());
    }
    return not_finite == 0;
}

// Whether the Python error is a MemoryError without a message that NumPy's
// own code raised, as its SVD reports a workspace it could not allocate: the
// innermost frame of the traceback is NumPy's. One that other Python code
// raised (a signal handler, a replacement of numpy.linalg.svd) is not NumPy's
// shortage and passes unchanged.
bool is_numpy_memory_error(const py::error_already_set& e) {
    if (!e.type().is(py::handle(PyExc_MemoryError)) || py::len(py::str(e.value())) != 0 || e.trace().is_none()) {
        return false;
    }
    py::object tb = e.trace();
    while (!tb.attr("tb_next").is_none()) {
        tb = tb.attr("tb_next");
    }
    const py::object name = tb.attr("tb_frame").attr("f_globals").attr("get")("__name__");
    if (!py::isinstance<py::str>(name)) {
        return false;
    }
    const std::string module = name.cast<std::string>();
    return module == "numpy" || module.starts_with("numpy.");
}

// The factor as a row-major array, copied: its elements, its dimensions and
// its extents (1 for a missing axis). The dimensions are checked by the caller.
struct CopiedFactor {
    std::vector<double> values;
    py::ssize_t ndim;
    std::size_t extents[2];
};

CopiedFactor copy_factor(const py::object& factor) {
    const Float64Array a = float64_array_from_object(factor);
    CopiedFactor out{std::vector<double>(a.data(), a.data() + a.size()), a.ndim(), {1, 1}};
    for (py::ssize_t d = 0; d < std::min<py::ssize_t>(a.ndim(), 2); ++d) {
        out.extents[d] = static_cast<std::size_t>(a.shape(d));
    }
    return out;
}

// The checked view's failure for an array of ndim dimensions read as `expected`.
void check_dimensions(py::ssize_t ndim, py::ssize_t expected) {
    if (ndim != expected) {
        throw std::domain_error("array has incorrect number of dimensions: " + std::to_string(ndim) +
                                "; expected " + std::to_string(expected));
    }
}

}  // namespace

ThinSvdFactors NumpyThinSvd::factor(std::vector<double>&& x, std::size_t rows, std::size_t cols) {
    const py::module_ linalg = py::module_::import("numpy.linalg");
    // The LAPACK that some NumPy builds bundle never returns for some
    // matrices with an infinite entry, and nothing can interrupt it; NumPy
    // raises this error for a matrix with a NaN. Every matrix that is not
    // finite gets that error here, without the call.
    if (!all_finite(x)) {
        py::set_error(linalg.attr("LinAlgError"), "SVD did not converge");
        throw py::error_already_set();
    }
    py::object result;
    try {
        // The matrix goes to NumPy without a copy and is released with the call.
        result = linalg.attr("svd")(array_over_matrix(std::move(x), rows, cols), py::arg("full_matrices") = false);
    } catch (const py::error_already_set& e) {
        // A workspace NumPy could not allocate comes without a message; it
        // holds at least a copy of the matrix, which the factorisation overwrites.
        if (is_numpy_memory_error(e)) {
            const std::size_t extents[] = {rows, cols};
            throw AllocationError(allocation_message("the SVD of the trajectory matrix", extents,
                                                     element_name<double>(), sizeof(double), true));
        }
        throw;
    }
    const py::tuple parts(std::move(result));
    // Each factor is copied as soon as it is converted: converting the next
    // one may run Python code.
    CopiedFactor U = copy_factor(parts[0]);
    CopiedFactor S = copy_factor(parts[1]);
    CopiedFactor Vt = copy_factor(parts[2]);
    check_dimensions(U.ndim, 2);
    check_dimensions(S.ndim, 1);
    check_dimensions(Vt.ndim, 2);
    u_ = std::move(U.values);
    s_ = std::move(S.values);
    vt_ = std::move(Vt.values);
    return {{u_.data(), U.extents[0], U.extents[1]}, {s_.data(), s_.size()}, {vt_.data(), Vt.extents[0], Vt.extents[1]}};
}

void NumpyThinSvd::release() {
    u_ = std::vector<double>();
    s_ = std::vector<double>();
    vt_ = std::vector<double>();
}

}  // namespace movari
