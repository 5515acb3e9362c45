// Part-filled lane groups: the loads, stores and sums of the first count
// lanes of a lane type V (Double2, or avx2::Double4 in an AVX2 unit), for the
// last group of a loop whose length is no multiple of the width.
//
// Templates in an unnamed namespace, so that every unit that uses them,
// AVX2 units included, has its own code.
#pragma once

#include <cstddef>

namespace movari {

namespace {

// The count values at p in the first lanes, the other lanes zero; any count
// up to V::width.
template <class V>
V load_part(const double* p, std::size_t count) {
    if (count == V::width) {
        return V::load(p);
    }
    double lanes[V::width] = {};
    for (std::size_t l = 0; l < count; ++l) {
        lanes[l] = p[l];
    }
    return V::load(lanes);
}

// The first count lanes of v stored at p.
template <class V>
void store_part(double* p, V v, std::size_t count) {
    if (count == V::width) {
        v.store(p);
        return;
    }
    double lanes[V::width];
    v.store(lanes);
    for (std::size_t l = 0; l < count; ++l) {
        p[l] = lanes[l];
    }
}

// v with the lanes from count on set to zero.
template <class V>
V first_lanes(V v, std::size_t count) {
    double lanes[V::width];
    v.store(lanes);
    for (std::size_t l = count; l < V::width; ++l) {
        lanes[l] = 0.0;
    }
    return V::load(lanes);
}

// The first count lanes of v added to sum one at a time, first lane first.
template <class V>
void add_lanes(double& sum, V v, std::size_t count) {
    double lanes[V::width];
    v.store(lanes);
    for (std::size_t l = 0; l < count; ++l) {
        sum += lanes[l];
    }
}

}  // namespace

}  // namespace movari
