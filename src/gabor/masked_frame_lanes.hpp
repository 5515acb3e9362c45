// The lane kernels of the masked inverse STFT (istft_masked_frames in
// stft_frames.cpp), written once over the double lane type D for blocks of
// D::width frames side by side: Double2 for frame pairs in stft_frames.cpp,
// avx2::Double4 for four frames in masked_frames_avx2.cpp (tables
// MaskedFrameKernels<W> and MaskedSampleKernels). Each lane gets
// the scalar code's operations on its own frame, so the bits do not depend
// on the width.
//
// Only those two units include this header, and all of it is templates over
// D in an unnamed namespace, so each unit's code is its own.
#pragma once

#include <cstddef>

#include "core/constants.hpp"
#include "core/lane_tables.hpp"
#include "core/lanes.hpp"
#include "transforms/frame_lanes.hpp"

namespace movari {

// The tables of the kernels below (core/lane_tables.hpp): those of blocks of
// W frames, and those of plain arrays of samples and labels.
template <std::size_t W>
struct MaskedFrameKernels {
    void (*masked_spectrum)(const float* const* z, const double* const* label, double keep, std::size_t nfft,
                            Lanes<W>* block);
    void (*window_products)(Lanes<W>* block, std::size_t count, const double* w);
    void (*add_products)(const Lanes<W>* block, std::size_t lane, std::size_t count, double* out);
};
struct MaskedSampleKernels {
    bool (*holds_label)(const double* label, std::size_t count, double keep);
    void (*settle_samples)(double* out, const double* wsum, double* total, double* part, std::size_t count);
};
template <>
const MaskedFrameKernels<2> LaneTable<MaskedFrameKernels<2>, 2>::table;
template <>
const MaskedFrameKernels<4> LaneTable<MaskedFrameKernels<4>, 4>::table;
template <>
const MaskedSampleKernels LaneTable<MaskedSampleKernels, 2>::table;
template <>
const MaskedSampleKernels LaneTable<MaskedSampleKernels, 4>::table;

namespace {

// The full frames of length nfft whose stored bins are the rows z[l] (float
// pairs) where label[l] holds keep and 0 + 0i elsewhere, lane l of block:
// bin k as stored (kept ? z : 0.0f, widened), and its mirror image
// nfft - k as the conjugate. Rows are read W bins at a time and transposed
// in registers, so that every element of the block is one store.
template <class D>
void masked_spectrum_lanes(const float* const* z, const double* const* label, double keep, std::size_t nfft,
                           Lanes<D::width>* block) {
    constexpr std::size_t W = D::width;
    constexpr std::size_t H = W / 2;  // bins in W floats
    const std::size_t n_bins = nfft / 2 + 1;
    const D keep_lanes = D::broadcast(keep);
    const D zero = D::broadcast(0.0);
    std::size_t k = 0;
    for (; k + W <= n_bins; k += W) {
        D labels[W];
        D parts[2][W];  // re, im of bins k .. k + H - 1, then of the next H
        for (std::size_t l = 0; l < W; ++l) {
            labels[l] = D::load(label[l] + k);
            parts[0][l] = D::load_widened(z[l] + 2 * k);
            parts[1][l] = D::load_widened(z[l] + 2 * k + W);
        }
        transpose(labels);
        transpose(parts[0]);
        transpose(parts[1]);
        for (std::size_t i = 0; i < W; ++i) {
            const auto kept = labels[i] == keep_lanes;
            const D* bin = parts[i / H] + 2 * (i % H);
            select(kept, bin[0], zero).store(block[k + i].re);
            select(kept, bin[1], zero).store(block[k + i].im);
        }
    }
    for (; k < n_bins; ++k) {
        for (std::size_t l = 0; l < W; ++l) {
            const bool kept = label[l][k] == keep;
            block[k].re[l] = kept ? z[l][2 * k] : 0.0f;
            block[k].im[l] = kept ? z[l][2 * k + 1] : 0.0f;
        }
    }
    for (std::size_t m = 1; m < nfft - m; ++m) {
        D::load(block[m].re).store(block[nfft - m].re);
        negated(D::load(block[m].im)).store(block[nfft - m].im);
    }
}

// The real parts of elements 0 .. count - 1 (count a multiple of W) of the
// frames of block, times w, in place and frame by frame: the products of lane
// l for elements c .. c + W - 1 (c a multiple of W) go to the W doubles from
// l W on in the memory of those elements, which they have been read from.
template <class D>
void window_products_lanes(Lanes<D::width>* block, std::size_t count, const double* w) {
    constexpr std::size_t W = D::width;
    for (std::size_t c = 0; c < count; c += W) {
        D re[W];
        for (std::size_t i = 0; i < W; ++i) {
            re[i] = D::load(block[c + i].re);
        }
        transpose(re);
        const D weight = D::load(w + c);
        double* products = reinterpret_cast<double*>(block + c);
        for (std::size_t l = 0; l < W; ++l) {
            (re[l] * weight).store(products + l * W);
        }
    }
}

// out[j] += the product of element j of lane `lane` that window_products_lanes
// left in block, for j < count (a multiple of W).
template <class D>
void add_products_lanes(const Lanes<D::width>* block, std::size_t lane, std::size_t count, double* out) {
    constexpr std::size_t W = D::width;
    const double* products = reinterpret_cast<const double*>(block) + lane * W;
    for (std::size_t c = 0; c < count; c += W) {
        (D::load(out + c) + D::load(products + 2 * W * c)).store(out + c);
    }
}

// Whether any of label[0 .. count) is keep; a vector of W at a time.
template <class D>
bool holds_label_lanes(const double* label, std::size_t count, double keep) {
    constexpr std::size_t W = D::width;
    const D keep_lanes = D::broadcast(keep);
    std::size_t i = 0;
    for (; i + 2 * W <= count; i += 2 * W) {
        if (((D::load(label + i) == keep_lanes) | (D::load(label + i + W) == keep_lanes)).any()) {
            return true;
        }
    }
    for (; i < count; ++i) {
        if (label[i] == keep) {
            return true;
        }
    }
    return false;
}

// out[j] = out[j] / wsum[j] where wsum[j] > kWindowSquareFloor, 0.0
// elsewhere, then total[j] += out[j] and part[j] += out[j], for j < count.
// The quotient is formed in every lane and chosen after, which leaves the
// chosen values those of the scalar rule.
template <class D>
void settle_samples_lanes(double* out, const double* wsum, double* total, double* part, std::size_t count) {
    constexpr std::size_t W = D::width;
    const D floor = D::broadcast(kWindowSquareFloor);
    const D zero = D::broadcast(0.0);
    std::size_t j = 0;
    for (; j + W <= count; j += W) {
        const D sum = D::load(wsum + j);
        const D value = select(sum > floor, D::load(out + j) / sum, zero);
        value.store(out + j);
        (D::load(total + j) + value).store(total + j);
        (D::load(part + j) + value).store(part + j);
    }
    for (; j < count; ++j) {
        out[j] = wsum[j] > kWindowSquareFloor ? out[j] / wsum[j] : 0.0;
        total[j] += out[j];
        part[j] += out[j];
    }
}

template <class D>
constexpr MaskedFrameKernels<D::width> masked_frame_kernels{masked_spectrum_lanes<D>, window_products_lanes<D>,
                                                           add_products_lanes<D>};
template <class D>
constexpr MaskedSampleKernels masked_sample_kernels{holds_label_lanes<D>, settle_samples_lanes<D>};

}  // namespace

}  // namespace movari
