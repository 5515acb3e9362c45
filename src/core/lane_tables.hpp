// The one way a kernel with vector lanes reaches its callers. A family's
// kernels are templates over the lane type in its *_lanes.hpp header, named
// <kernel>_lanes; the header also holds the family's table, a struct of
// function pointers named <Family>Kernels (one member per kernel, named
// <kernel>), and the variable template of its entries at lane type V. The
// table is made twice: LaneTable<Kernels, 2>::table (Double2 or Float4) in
// the family's portable unit, and LaneTable<Kernels, 4>::table (Double4 or
// Float8) in its *_avx2.cpp unit, the only code built with AVX2. Callers
// take the table from lane_kernels<Kernels, W>() or widest_lane_kernels().
#pragma once

#include <cstddef>

#include "core/lanes.hpp"

namespace movari {

// Whether this build has the AVX2 units (the build defines MOVARI_AVX2_UNIT).
#if defined(MOVARI_AVX2_UNIT)
inline constexpr bool kAvx2Units = true;
#else
inline constexpr bool kAvx2Units = false;
#endif

// A family's table at W lanes of doubles (W = 2 or 4), defined in the unit
// that instantiates the family's kernels at that width.
template <class Kernels, std::size_t W>
struct LaneTable {
    static const Kernels table;
};

// The table at W lanes. Four lanes run only where wide_lanes() is true; a
// build without the AVX2 units still compiles the callers' four-lane code,
// never reached there, against a table of no kernels.
template <class Kernels, std::size_t W>
const Kernels& lane_kernels() {
    static_assert(W == 2 || W == 4, "lanes of two or four doubles");
    if constexpr (W == 4 && !kAvx2Units) {
        static constexpr Kernels kNone{};
        return kNone;
    } else {
        return LaneTable<Kernels, W>::table;
    }
}

// The table at the widest lanes the processor has, for a family whose
// kernels take plain arrays.
template <class Kernels>
const Kernels& widest_lane_kernels() {
    static const Kernels& chosen = wide_lanes() ? lane_kernels<Kernels, 4>() : lane_kernels<Kernels, 2>();
    return chosen;
}

}  // namespace movari
