/*
 * Reserves an empty vector and, on Linux, advises the kernel about its pages once the buffer has
 * its final address.
 */
#include "core/series_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace movari {

std::vector<double> reserved_series(std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t min_bytes = std::size_t{4} << 20;
    const std::size_t bytes = n * sizeof(double);
    const long page = sysconf(_SC_PAGESIZE);
    if (bytes >= min_bytes && page > 0) {
        // madvise wants a page-aligned start; the allocation's first partial
        // page keeps normal pages.
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const auto p = static_cast<std::uintptr_t>(page);
        // Rounds up to a multiple of p, a power of two: begin 4100 with p 4096 gives 8192, and the
        // 4092 skipped bytes come off the length.
        const std::uintptr_t aligned = (begin + p - 1) & ~(p - 1);
        madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - begin), MADV_HUGEPAGE);
    }
#endif
    return v;
}

}  // namespace movari
