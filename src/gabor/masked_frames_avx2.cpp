// The masked inverse STFT's lane kernels for four frames at a time.
#include "core/avx2_unit.hpp"
#include "gabor/masked_frame_lanes.hpp"

namespace movari {

template <>
const MaskedFrameKernels<4> LaneTable<MaskedFrameKernels<4>, 4>::table = masked_frame_kernels<avx2::Double4>;
template <>
const MaskedSampleKernels LaneTable<MaskedSampleKernels, 4>::table = masked_sample_kernels<avx2::Double4>;

}  // namespace movari
