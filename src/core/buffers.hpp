// Allocation of large working vectors.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace movari {

// Element count of a rows x cols block of T. A count no vector can hold is
// reported as exhausted memory, as an allocation that large would be.
template <class T>
std::size_t block_size(std::size_t rows, std::size_t cols) {
    if (cols != 0 && rows > std::vector<T>().max_size() / cols) {
        throw std::bad_alloc();
    }
    return rows * cols;
}

// An empty vector with capacity for n doubles, to be filled by the caller
// (push_back, insert, assign) without a separate zero-filling pass. Large
// capacities are backed by transparent huge pages where the system offers
// them on request, as NumPy does for its own large arrays: a fresh
// multi-megabyte buffer otherwise costs one page fault per 4 KiB, which
// dominates O(n) kernels.
std::vector<double> series_with_capacity(std::size_t n);

}  // namespace movari
