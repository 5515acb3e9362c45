#include "core/buffers.hpp"

#include <cstdint>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace movari {

std::vector<double> series_with_capacity(std::size_t n) {
    std::vector<double> v;
    if (n > v.max_size()) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    v.reserve(n);
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    if (n * sizeof(double) >= 4 * huge_page) {
        // Advise the huge-page-aligned interior before the first touch; the
        // advice only changes how the memory is backed, never its contents.
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
        const std::uintptr_t last = (begin + n * sizeof(double)) & ~(huge_page - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
#endif
    return v;
}

}  // namespace movari
