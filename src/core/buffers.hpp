// Allocation of large working vectors, and the error that names a block that
// could not be allocated.
#pragma once

#include <complex>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace movari {

// Exhausted memory, with a message that says what could not be allocated and
// how much. The module raises it as MemoryError with that message.
class AllocationError : public std::bad_alloc {
public:
    explicit AllocationError(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // copies share the text and never throw
};

// "Unable to allocate 74.5 GiB for the trajectory matrix (100000 x 100000 float64)":
// the size of a block of the given extents of element_size bytes each, computed
// without overflow however large, in binary units to three significant digits.
// With at_least the size is a lower bound ("Unable to allocate at least ...").
std::string allocation_message(const char* what, std::span<const std::size_t> shape, const char* element,
                               std::size_t element_size, bool at_least = false);

// The NumPy name of an element type, for the messages.
template <class T>
constexpr const char* element_name();
template <>
constexpr const char* element_name<double>() { return "float64"; }
template <>
constexpr const char* element_name<float>() { return "float32"; }
template <>
constexpr const char* element_name<std::complex<float>>() { return "complex64"; }
template <>
constexpr const char* element_name<std::complex<double>>() { return "complex128"; }
template <>
constexpr const char* element_name<std::size_t>() { return sizeof(std::size_t) == 8 ? "uint64" : "uint32"; }

template <class T>
[[noreturn]] void throw_allocation_error(const char* what, std::initializer_list<std::size_t> shape) {
    throw AllocationError(allocation_message(what, {shape.begin(), shape.size()}, element_name<T>(), sizeof(T)));
}

// Element count of a block of T with the given extents. A count no vector can
// hold is exhausted memory, as an allocation that large would be, and is
// reported as such for the block `what`.
template <class T>
std::size_t block_count(const char* what, std::initializer_list<std::size_t> shape) {
    const std::size_t limit = std::vector<T>().max_size();
    std::size_t n = 1;
    bool fits = true;
    for (const std::size_t extent : shape) {
        if (extent == 0) {
            return 0;
        }
        if (n > limit / extent) {
            fits = false;
        } else {
            n *= extent;
        }
    }
    if (!fits) {
        throw_allocation_error<T>(what, shape);
    }
    return n;
}

// Asks for transparent huge pages behind a large fresh block, before its
// first touch, where the system offers them on request (as NumPy does for its
// own large arrays): a multi-megabyte buffer otherwise costs a page fault per
// 4 KiB when it is filled and as much work again when it is freed, which
// dominates O(n) kernels and the unwinding of an interrupted call. The advice
// only changes how the memory is backed, never its contents.
void advise_huge_pages(const void* data, std::size_t bytes);

// An empty vector with capacity for the block `what` of the given extents, to
// be filled by the caller (push_back, insert, assign) without a separate
// zero-filling pass, backed by huge pages where large; a failed allocation
// throws AllocationError naming the block and its size.
template <class T>
std::vector<T> block_with_capacity(const char* what, std::initializer_list<std::size_t> shape) {
    const std::size_t n = block_count<T>(what, shape);
    std::vector<T> v;
    try {
        v.reserve(n);
    } catch (const std::bad_alloc&) {
        throw_allocation_error<T>(what, shape);
    }
    advise_huge_pages(v.data(), n * sizeof(T));
    return v;
}

// A value-initialised (zero) vector for the block `what`; failures and pages
// as in block_with_capacity.
template <class T>
std::vector<T> block_vector(const char* what, std::initializer_list<std::size_t> shape) {
    std::vector<T> v = block_with_capacity<T>(what, shape);
    v.resize(v.capacity());  // within the capacity: no new allocation
    return v;
}

inline std::vector<double> series_with_capacity(const char* what, std::initializer_list<std::size_t> shape) {
    return block_with_capacity<double>(what, shape);
}

}  // namespace movari
