// Allocation of large working vectors.
#pragma once

#include <cstddef>
#include <vector>

namespace movari {

// An empty vector with capacity for n doubles, to be filled by the caller
// (push_back, insert, assign) without a separate zero-filling pass. Large
// capacities are backed by transparent huge pages where the system offers
// them on request, as NumPy does for its own large arrays: a fresh
// multi-megabyte buffer otherwise costs one page fault per 4 KiB, which
// dominates O(n) kernels.
std::vector<double> series_with_capacity(std::size_t n);

}  // namespace movari
