// The masked inverse STFT's lane kernels for four frames at a time. This unit
// alone is compiled with AVX2 (and without FMA: every lane keeps the scalar
// rounding), and its code runs only once the processor is known to have
// AVX2. It takes and returns plain arrays and calls nothing of the standard
// library.
#include "core/lanes.hpp"
#include "gabor/masked_frame_lanes.hpp"

#if !defined(MOVARI_LANES_AVX2)
#error "this unit is compiled with -mavx2"
#endif

namespace movari::avx2 {

void masked_spectrum_quad(const float* const* z, const double* const* label, double keep, std::size_t nfft,
                          LaneQuad* block) {
    masked_spectrum_lanes<Double4>(z, label, keep, nfft, block);
}

void window_products_quad(LaneQuad* block, std::size_t count, const double* w) {
    window_products<Double4>(block, count, w);
}

void add_products_quad(const LaneQuad* block, std::size_t lane, std::size_t count, double* out) {
    add_products<Double4>(block, lane, count, out);
}

bool holds_label(const double* label, std::size_t count, double keep) {
    return holds_label_lanes<Double4>(label, count, keep);
}

void settle_samples(double* out, const double* wsum, double* total, double* part, std::size_t count) {
    settle_lanes<Double4>(out, wsum, total, part, count);
}

}  // namespace movari::avx2
