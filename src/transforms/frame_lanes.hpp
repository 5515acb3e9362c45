// Frames as the transforms hold them: a complex vector, or W frames of one
// length side by side, one per vector lane, and an element of such frames
// held in registers.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace movari {

using ComplexVector = std::vector<std::complex<double>>;

// W frames of one length side by side: element i of frame l in lane l.
// Aligned to its size, so that an element of four frames is one cache line.
template <std::size_t W>
struct alignas(2 * W * sizeof(double)) Lanes {
    double re[W];
    double im[W];
};
using LanePair = Lanes<2>;
using FramePair = std::vector<LanePair>;
using LaneQuad = Lanes<4>;
using FrameQuad = std::vector<LaneQuad>;

// Templates over the lane type V (Double2, or avx2::Double4 in an AVX2
// unit), in an unnamed namespace so that every unit's instances are its own.
namespace {

// Element i of V::width frames (or of parts of one), held in registers.
template <class V>
struct LaneValue {
    V re;
    V im;
};

template <class V>
LaneValue<V> load(const Lanes<V::width>& e) {
    return {V::load(e.re), V::load(e.im)};
}

template <class V>
void store(Lanes<V::width>& e, const LaneValue<V>& v) {
    v.re.store(e.re);
    v.im.store(e.im);
}

}  // namespace

}  // namespace movari
