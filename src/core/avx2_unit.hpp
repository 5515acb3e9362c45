// The first include of every *_avx2.cpp unit. Such a unit alone is compiled
// with AVX2 (and without FMA: every lane keeps the scalar rounding), and its
// code runs only once the processor is known to have AVX2 (wide_lanes()). It
// defines nothing but its family's four-lane table, LaneTable<Kernels, 4>
// (core/lane_tables.hpp), whose kernels take and return plain arrays and
// call nothing of the standard library, so no function that other units also
// use is made here with AVX2 instructions.
#pragma once

#include "core/lane_tables.hpp"
#include "core/lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif
