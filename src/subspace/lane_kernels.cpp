#include "subspace/lane_kernels.hpp"

#include "core/lanes.hpp"
#include "subspace/subspace_lanes.hpp"

namespace movari {

namespace {

constexpr SubspaceKernels kPairKernels{multiply_rows_lanes<Double2>,       divide_multiply_rows_lanes<Double2>,
                                       add_transposed_rows_lanes<Double2>, add_transposed_squares_lanes<Double2>,
                                       deflate_rows_lanes<Double2>,        add_anti_diagonals_lanes<Double2>};

#if defined(MOVARI_AVX2_UNIT)
constexpr SubspaceKernels kQuadKernels{avx2::multiply_rows,       avx2::divide_multiply_rows,
                                       avx2::add_transposed_rows, avx2::add_transposed_squares,
                                       avx2::deflate_rows,        avx2::add_anti_diagonals};
#endif

}  // namespace

const SubspaceKernels& subspace_kernels() {
#if defined(MOVARI_AVX2_UNIT)
    if (wide_lanes()) {
        return kQuadKernels;
    }
#endif
    return kPairKernels;
}

}  // namespace movari
