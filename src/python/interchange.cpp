#include "python/interchange.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/buffers.hpp"

namespace movari {

namespace {

template <class T>
[[noreturn]] void throw_exhausted(const char* what, const std::vector<py::ssize_t>& shape) {
    const std::vector<std::size_t> extents(shape.begin(), shape.end());
    throw AllocationError(allocation_message(what, extents, element_name<T>(), sizeof(T)));
}

// NumPy refuses a byte count beyond its index range with ValueError; such a
// request for the block `what` is reported as the exhausted memory it is.
template <class T>
void check_byte_count(const char* what, const std::vector<py::ssize_t>& shape) {
    long double bytes = sizeof(T);
    for (const py::ssize_t extent : shape) {
        bytes *= static_cast<long double>(extent);
    }
    if (bytes > static_cast<long double>(PTRDIFF_MAX)) {
        throw_exhausted<T>(what, shape);
    }
}

// A new array of the shape, allocated by NumPy, which raises its own
// MemoryError when the memory is not there.
template <class T>
py::array_t<T> new_array(const std::vector<py::ssize_t>& shape) {
    check_byte_count<T>("the result", shape);
    return py::array_t<T>(shape);
}

}  // namespace

namespace {

// The length of a one-dimensional series; refuses any other dimensionality.
std::size_t series_length(const Float64Array& a) {
    if (a.ndim() != 1) {
        throw std::invalid_argument("Input series must be a 1D float64 array.");
    }
    return static_cast<std::size_t>(a.shape(0));
}

// Element i of a one-dimensional array at any stride.
double series_element(const Float64Array& a, std::size_t i) {
    double v;
    std::memcpy(&v, reinterpret_cast<const char*>(a.data()) + static_cast<py::ssize_t>(i) * a.strides(0), sizeof(double));
    return v;
}

bool contiguous_series(const Float64Array& a) { return a.strides(0) == static_cast<py::ssize_t>(sizeof(double)); }

}  // namespace

template <class T>
py::array_t<T, kArgumentFlags> as_converted(const py::handle& a) {
    const auto& api = py::detail::npy_api::get();
    auto converted = py::reinterpret_steal<py::array_t<T, kArgumentFlags>>(api.PyArray_FromAny_(
        a.ptr(), py::dtype::of<T>().release().ptr(), 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | kArgumentFlags,
        nullptr));
    if (!converted) {
        throw py::error_already_set();
    }
    return converted;
}

template Float64Array as_converted<double>(const py::handle& a);
template Float32Array as_converted<float>(const py::handle& a);

std::vector<double> copy_input_series(const Float64Array& argument) {
    const Float64Array a = as_converted<double>(argument);
    const std::size_t n = series_length(a);
    std::vector<double> out = series_with_capacity("the copy of the series", {n});
    if (contiguous_series(a)) {
        out.insert(out.end(), a.data(), a.data() + n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(series_element(a, i));
        }
    }
    return out;
}

py::array_t<double> copy_input_series_array(const Float64Array& argument) {
    Float64Array a = as_converted<double>(argument);
    const std::size_t n = series_length(a);
    py::array_t<double> out = new_float64_array({static_cast<py::ssize_t>(n)});
    // The allocation is a NumPy call: the series is read only after it, as it
    // is then, and only if its length is still the one allocated for.
    a = as_converted<double>(a);
    if (series_length(a) != n) {
        throw std::runtime_error("Input series changed size while it was copied.");
    }
    double* p = writable_span(out).data();
    if (contiguous_series(a)) {
        if (n != 0) {
            std::memcpy(p, a.data(), n * sizeof(double));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = series_element(a, i);
        }
    }
    return out;
}

std::vector<std::complex<double>> complex_series_from_object(const py::object& o) {
    // The converting constructor raises NumPy's own error when conversion fails.
    const py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast> arr(o);
    if (arr.ndim() != 1) {
        throw std::invalid_argument("Expected a 1D complex array.");
    }
    const auto n = static_cast<std::size_t>(arr.shape(0));
    std::vector<std::complex<double>> out(n);
    const auto* base = reinterpret_cast<const char*>(arr.data());
    const py::ssize_t stride = arr.strides(0);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&out[i], base + static_cast<py::ssize_t>(i) * stride, sizeof(std::complex<double>));
    }
    return out;
}

Float64Array float64_array_from_object(const py::object& o) { return as_converted<double>(o); }

int cast_to_int(const py::object& o) { return py::cast<int>(o); }

double cast_to_double(const py::object& o) { return py::cast<double>(o); }

py::array_t<double> series_to_array(const std::vector<double>& v) {
    py::array_t<double> arr = new_float64_array({static_cast<py::ssize_t>(v.size())});
    arr.mutable_unchecked<1>();  // checks dimensions and writability
    if (!v.empty()) {
        std::memcpy(arr.mutable_data(), v.data(), v.size() * sizeof(double));  // a new array is contiguous
    }
    return arr;
}

py::array_t<double> matrix_to_array(std::span<const double> flat, std::size_t rows, std::size_t cols) {
    py::array_t<double> arr = new_float64_array({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    arr.mutable_unchecked<2>();  // checks dimensions and writability
    if (rows != 0 && cols != 0) {
        std::memcpy(arr.mutable_data(), flat.data(), rows * cols * sizeof(double));  // a new array is row-major
    }
    return arr;
}

// array_t computes row-major strides from the shape.
py::array_t<double> new_float64_array(const std::vector<py::ssize_t>& shape) { return new_array<double>(shape); }

py::array_t<std::complex<float>> new_complex64_array(const std::vector<py::ssize_t>& shape) {
    return new_array<std::complex<float>>(shape);
}

void resize_float64_array(py::array_t<double>& a, const std::vector<py::ssize_t>& shape, const char* what) {
    check_byte_count<double>(what, shape);
    try {
        // Nothing else holds the array, so no reference need be checked.
        a.resize(shape, false);
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) {
            throw_exhausted<double>(what, shape);
        }
        throw;
    }
}

py::array_t<double> new_zero_float64_array(py::ssize_t n) {
    check_byte_count<double>("the result", {n});
    // NumPy's PyArray_Zeros, entry 183 of its C-API table (the entries are
    // fixed by NumPy's ABI), looked up the way pybind11 looks up its own: no
    // Python-level name is called, so the array is always NumPy's own.
    using Zeros = PyObject* (*)(int, const Py_intptr_t*, PyObject*, int);
    static const Zeros zeros = [] {
        const py::module_ multiarray = py::detail::import_numpy_core_submodule("multiarray");
        const py::object table = multiarray.attr("_ARRAY_API");
        void** api = static_cast<void**>(PyCapsule_GetPointer(table.ptr(), nullptr));
        if (api == nullptr) {
            throw py::error_already_set();
        }
        return reinterpret_cast<Zeros>(api[183]);
    }();
    const Py_intptr_t extent[1] = {n};
    PyObject* const descr = py::detail::npy_api::get().PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_);
    if (descr == nullptr) {
        throw py::error_already_set();
    }
    PyObject* const array = zeros(1, extent, descr, 0);  // takes the reference to descr
    if (array == nullptr) {
        throw py::error_already_set();  // NumPy's MemoryError
    }
    return py::reinterpret_steal<py::array_t<double>>(array);
}

std::span<double> writable_span(py::array_t<double>& a) {
    // mutable_data() checks writability; a new array is contiguous.
    return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

std::span<std::complex<float>> writable_span(py::array_t<std::complex<float>>& a) {
    return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

std::span<const std::complex<float>> readable_span(const Complex64Array& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

py::array_t<double> array_over_matrix(std::vector<double>&& flat, std::size_t rows, std::size_t cols) {
    auto owned = std::make_unique<std::vector<double>>(std::move(flat));
    const double* data = owned->data();
    const py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    owned.release();  // the capsule frees the vector from here on
    return py::array_t<double>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)}, data, owner);
}

void set_str_item(py::dict& d, const char* key, const char* value) { d[key] = py::str(value); }

void set_int_item(py::dict& d, const char* key, int value) { d[key] = py::int_(value); }

py::dict result_dict(const ResultEntries& entries) {
    const std::pair<const char*, const py::object*> keyed[] = {
        {"trend", &entries.trend}, {"season", &entries.season},         {"residual", &entries.residual},
        {"modes", &entries.modes}, {"omega", &entries.omega},           {"components", &entries.components},
        {"meta", &entries.meta},
    };
    py::dict result;
    for (const auto& [key, value] : keyed) {
        if (*value) {
            result[key] = *value;
        }
    }
    return result;
}

}  // namespace movari
