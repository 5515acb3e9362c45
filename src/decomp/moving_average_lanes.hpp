// The per-sample steps of the moving-average baseline written once over the
// lane type V (Double2 in moving_average.cpp, avx2::Double4 in
// moving_average_avx2.cpp; table MovingAverageKernels): every
// lane gets the scalar IEEE operation of its sample, so the bits do not
// depend on the width.
//
// Only moving_average.cpp and moving_average_avx2.cpp include this header. Its
// kernels are templates in an unnamed namespace and take plain arrays, so
// each unit's code is its own and nothing made with AVX2 instructions can
// stand in for a function another unit calls.
#pragma once

#include <cstddef>

#include "core/lane_parts.hpp"
#include "core/lane_tables.hpp"

namespace movari {

// The table of the kernels below (core/lane_tables.hpp).
struct MovingAverageKernels {
    void (*box_quotients)(const double* hi, const double* lo, double w, double* trend, std::size_t n);
    void (*differences)(const double* y, const double* trend, double* d, std::size_t n);
    void (*season_and_residual)(const double* y, const double* trend, const double* table, std::size_t phases,
                                std::size_t r, double* season, double* residual, std::size_t n);
};
template <>
const MovingAverageKernels LaneTable<MovingAverageKernels, 2>::table;
template <>
const MovingAverageKernels LaneTable<MovingAverageKernels, 4>::table;

namespace {

// Runs step(i, count) over [0, n) in groups of V::width, count = V::width but
// for a part-filled last group, which step reads and writes through a local
// copy (loads and stores of its first count lanes).
template <class V, class Step>
inline void in_lane_groups(std::size_t n, Step step) {
    constexpr std::size_t W = V::width;
    std::size_t i = 0;
    for (; n - i >= W; i += W) {
        step(i, W);
    }
    if (i < n) {
        step(i, n - i);
    }
}

// trend[i] = (hi[i] - lo[i]) / w: the box average from the two prefix sums.
template <class V>
void box_quotients_lanes(const double* hi, const double* lo, double w, double* trend, std::size_t n) {
    const V wd = V::broadcast(w);
    in_lane_groups<V>(n, [&](std::size_t i, std::size_t count) {
        store_part(trend + i, (load_part<V>(hi + i, count) - load_part<V>(lo + i, count)) / wd, count);
    });
}

// d[i] = y[i] - trend[i]; d may be y itself.
template <class V>
void differences_lanes(const double* y, const double* trend, double* d, std::size_t n) {
    in_lane_groups<V>(n, [&](std::size_t i, std::size_t count) {
        store_part(d + i, load_part<V>(y + i, count) - load_part<V>(trend + i, count), count);
    });
}

// From phase r on: season[i] = table[r_i], residual[i] = (y[i] - trend[i]) -
// season[i], where table holds the centred phase means for the phases
// 0 .. phases + V::width - 2 (phase q + phases repeating q), so that the
// phases of a group are consecutive. residual may be y itself.
template <class V>
void season_and_residual_lanes(const double* y, const double* trend, const double* table, std::size_t phases,
                                std::size_t r, double* season, double* residual, std::size_t n) {
    const std::size_t step = V::width % phases;
    in_lane_groups<V>(n, [&](std::size_t i, std::size_t count) {
        const V s = V::load(table + r);
        store_part(season + i, s, count);
        store_part(residual + i, (load_part<V>(y + i, count) - load_part<V>(trend + i, count)) - s, count);
        r += step;
        r = r >= phases ? r - phases : r;
    });
}

template <class V>
constexpr MovingAverageKernels moving_average_kernels{box_quotients_lanes<V>, differences_lanes<V>,
                                                      season_and_residual_lanes<V>};

}  // namespace

}  // namespace movari
