#include "core/buffers.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace movari {

namespace {

// The number of bytes in binary units, three significant digits ("74.5 GiB",
// "763 MiB", "24 bytes"); a unit is left once its figure would round to 1000.
std::string binary_size(long double bytes) {
    static constexpr std::array<const char*, 7> units{"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 999.5L && unit + 1 < units.size()) {
        bytes /= 1024.0L;
        ++unit;
    }
    const int decimals = unit == 0 || bytes >= 99.95L ? 0 : bytes >= 9.995L ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*Lf %s", decimals, bytes, units[unit]);
    return text;
}

}  // namespace

std::string allocation_message(const char* what, std::span<const std::size_t> shape, const char* element,
                               std::size_t element_size, bool at_least) {
    // Long double holds every product of a few size_t extents without overflow.
    long double bytes = static_cast<long double>(element_size);
    std::string extents;
    for (const std::size_t extent : shape) {
        bytes *= static_cast<long double>(extent);
        extents += (extents.empty() ? "" : " x ") + std::to_string(extent);
    }
    return std::string("Unable to allocate ") + (at_least ? "at least " : "") + binary_size(bytes) + " for " + what +
           " (" + extents + " " + element + ")";
}

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    if (bytes >= 4 * huge_page) {
        // Only the huge-page-aligned interior can be backed so.
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
        const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace movari
