// Array and result interchange between NumPy and the library's own vectors.
//
// Adapters copy their inputs into std::vector through these helpers and make
// their result arrays here. A result array is new, row-major and writable and
// owns memory that NumPy allocated; an adapter either fills it from a vector or
// hands its elements as a span (writable_span) to a stage that computes
// straight into it. The one input array a stage reads in place
// (readable_span), the inverse STFT's spectrum, is a private copy NumPy made
// while converting the argument: no Python code can reach it, so a signal
// handler run by a poll cannot free or change it. The one array over memory
// of another owner is a working matrix handed to NumPy without a copy
// (array_over_matrix), never a result.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace movari {

namespace py = pybind11;

// Argument types delivered by the binding layer: row-major contiguous arrays
// of exactly the element type, aligned for it, converted (copied) by NumPy
// where needed. A contiguous array at an address that is no multiple of the
// element size (a view at a byte offset, a field of a packed record) is
// copied too, so every element can be read as the type it holds.
//
// Arguments are converted one after another, and converting a later one may
// run Python code (an __index__ method, a sequence's __getitem__) that frees
// or moves the memory of an array converted before it, through that array's
// owner. An array that owns its memory stays valid, as the object the adapter
// reads (through as_converted, since that code may also change its dtype,
// shape or strides); an array over memory another object owns (a view, a
// slice, a buffer) is therefore copied as it is converted (see the caster
// below). The spectrum of the inverse STFT is read while signal handlers can
// run, so it is always a private copy.
constexpr int kArgumentFlags = py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
constexpr int kEnsureCopyFlag = 0x0020;  // NumPy's NPY_ARRAY_ENSURECOPY
using Float64Array = py::array_t<double, kArgumentFlags>;
using Float32Array = py::array_t<float, kArgumentFlags>;
using Complex64Array = py::array_t<std::complex<float>, kArgumentFlags | kEnsureCopyFlag>;

// ---- input side ----

// The array as an argument's conversion makes it: the object itself when it
// is a row-major, aligned array of T, else NumPy's converted copy; NumPy's
// error propagates. Python code that runs after an argument is converted (a
// later argument's conversion) can change the caller's array in place,
// assigning its dtype, shape or strides; so an adapter reads an argument array
// only through this, taken when nothing can run Python code before the read,
// and reads what the array holds then, as if it had been passed so.
template <class T>
py::array_t<T, kArgumentFlags> as_converted(const py::handle& a);

// Owned copy of a one-dimensional series; refuses any other dimensionality.
std::vector<double> copy_input_series(const Float64Array& a);

// The same copy in a new array (see the output side), for a stage that
// overwrites the series with a result in place.
py::array_t<double> copy_input_series_array(const Float64Array& a);

// Owned copy of a one-dimensional complex sequence produced by NumPy.
std::vector<std::complex<double>> complex_series_from_object(const py::object& o);

// The object as a row-major float64 array; NumPy's own error propagates.
Float64Array float64_array_from_object(const py::object& o);

// Checked conversions of an optional argument known not to be None.
int cast_to_int(const py::object& o);
double cast_to_double(const py::object& o);

// ---- output side ----

py::array_t<double> series_to_array(const std::vector<double>& v);
py::array_t<double> matrix_to_array(std::span<const double> flat, std::size_t rows, std::size_t cols);
// Uninitialised: the caller writes every element, through mutable_unchecked<N>()
// or through writable_span.
py::array_t<double> new_float64_array(const std::vector<py::ssize_t>& shape);
py::array_t<std::complex<float>> new_complex64_array(const std::vector<py::ssize_t>& shape);
// n zeros, made as numpy.zeros makes them: memory that is zero when it is
// allocated (pages the system maps on first use) is not written at all.
py::array_t<double> new_zero_float64_array(py::ssize_t n);

// Gives an array made by new_float64_array, and held nowhere else, a new
// shape in place: NumPy reallocates its memory, which keeps the leading
// elements in row-major order (large blocks are remapped, not copied) and
// zeroes any added; the array stays row-major and owns its memory. A
// failure is reported as memory exhausted for the block `what` of that shape.
void resize_float64_array(py::array_t<double>& a, const std::vector<py::ssize_t>& shape, const char* what);

// The elements of a new array in row-major order, for a stage to fill.
std::span<double> writable_span(py::array_t<double>& a);
std::span<std::complex<float>> writable_span(py::array_t<std::complex<float>>& a);

// The elements of the spectrum argument (a private copy) in row-major order.
std::span<const std::complex<float>> readable_span(const Complex64Array& a);

// A rows x cols array over the memory of flat, which it takes over and frees
// when NumPy releases the array. For passing a working matrix to NumPy.
py::array_t<double> array_over_matrix(std::vector<double>&& flat, std::size_t rows, std::size_t cols);

void set_str_item(py::dict& d, const char* key, const char* value);
void set_int_item(py::dict& d, const char* key, int value);

// The entries of a function's result dict under the keys that every result
// keeps in this order: its parts (trend, season and residual, or modes and
// omega), then "components", then "meta" last. An entry left empty is not in
// the result.
struct ResultEntries {
    py::object trend{};
    py::object season{};
    py::object residual{};
    py::object modes{};
    py::object omega{};
    py::object components{};
    py::object meta{};
};

// A new dict of the entries that are set, in that order.
py::dict result_dict(const ResultEntries& entries);

}  // namespace movari

namespace pybind11::detail {

// The conversion of Float64Array and Float32Array arguments: NumPy's, followed
// by a copy when the converted array does not own its memory.
template <class T>
struct pyobject_caster<array_t<T, movari::kArgumentFlags>> {
    using type = array_t<T, movari::kArgumentFlags>;

    bool load(handle src, bool convert) {
        if (!convert && !type::check_(src)) {
            return false;
        }
        value = type::ensure(src);
        if (value && array_proxy(value.ptr())->base != nullptr) {
            value = reinterpret_steal<type>(npy_api::get().PyArray_NewCopy_(value.ptr(), 0 /* C order */));
            if (!value) {
                throw error_already_set();  // the copy's MemoryError
            }
        }
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy, handle) { return src.inc_ref(); }
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

}  // namespace pybind11::detail
