// Workspace vectors for long series.
#pragma once

#include <cstddef>
#include <vector>

namespace movari {

// An empty vector with room for n doubles. A buffer of several MiB is advised
// to the operating system for transparent huge pages, as NumPy does for its
// own arrays: first writing a fresh buffer then takes one page fault per 2 MiB
// instead of one per 4 KiB, which on long series is most of the cost of an
// O(n) kernel. The advice changes no value and is skipped where unsupported.
std::vector<double> reserved_series(std::size_t n);

}  // namespace movari
