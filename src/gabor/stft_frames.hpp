// The frames of the Gabor short-time Fourier transform of a real series and
// of its inverse by windowed overlap-add with window-square normalisation.
//
// Framing, shared by both directions: frame f covers samples
// f * hop .. f * hop + win_len - 1 (frames are not centred, nothing is padded
// in front); each frame is windowed and zero-padded at its end to n_fft
// samples. Only whole frames are taken, except that a series shorter than the
// window gives one frame, zero past its end. Bin k is frequency k / n_fft
// cycles per sample, k = 0 .. n_fft / 2. Transforms run in double precision;
// only the stored spectrum is single precision.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

// The framing of a transform, all sizes at least 1 and win_len <= n_fft.
struct StftFraming {
    std::size_t win_len;
    std::size_t hop;
    std::size_t n_fft;
    std::size_t bins() const { return n_fft / 2 + 1; }
};

// Frames of a series of n samples: 1 when n < win_len, else (n - win_len) / hop + 1.
std::size_t stft_frame_count(std::size_t n, const StftFraming& framing);

// The spectrum of series with window (win_len samples): its
// stft_frame_count rows of bins() values, row-major, written to out. This and
// the inverses below poll interrupt between frames.
void stft_frames(const std::vector<double>& series, const std::vector<double>& window, const StftFraming& framing,
                 std::span<std::complex<float>> out, Interrupt& interrupt);

// out (length samples) = the overlap-add of the windowed inverse frames of
// the n_frames rows of spectrum (row-major, bins() values a row) divided by
// the sum of the squared window where that sum exceeds 1e-12, 0.0 elsewhere.
// The negative frequencies are rebuilt as conjugates of the stored bins:
// bins 1 .. n_fft / 2 - 1 for even n_fft (bin 0 and the Nyquist bin are used
// as stored, their imaginary parts reaching only the discarded imaginary part
// of the frame); for odd n_fft, which has no Nyquist bin, all of bins
// 1 .. bins() - 1, so that odd n_fft round-trips as even n_fft does.
void istft_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                  const std::vector<double>& window, const StftFraming& framing, std::span<double> out,
                  Interrupt& interrupt);

// The window-square sums istft_frames divides by, for n_frames frames and
// `length` samples: they do not depend on the spectrum.
std::vector<double> window_square_sums(std::size_t n_frames, const std::vector<double>& window,
                                       const StftFraming& framing, std::size_t length, Interrupt& interrupt);

// Two running sums of out.size() samples each that a masked inverse adds
// its output to, sample by sample.
struct MaskedSums {
    std::span<double> total;
    std::span<double> part;
};

// istft_frames of the spectrum with every bin not labelled k read as zero,
// bit for bit, without a masked copy; label holds one label per bin (a whole
// number as a double), laid out as the spectrum, and wsum the
// window_square_sums for out.size() samples. Each sample of out is then
// added to sums.total and to sums.part, as soon as it is final.
void istft_masked_frames(std::span<const std::complex<float>> spectrum, std::size_t n_frames,
                         std::span<const double> label, std::size_t k, const std::vector<double>& window,
                         const StftFraming& framing, std::span<const double> wsum, std::span<double> out,
                         const MaskedSums& sums, Interrupt& interrupt);

}  // namespace movari
