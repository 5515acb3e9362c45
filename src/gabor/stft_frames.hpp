// The frames of the Gabor short-time Fourier transform of a real series and
// of its inverse by windowed overlap-add with window-square normalisation,
// framed as gabor/stft_framing.hpp says. Transforms run in double precision;
// only the stored spectrum is single precision.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"
#include "gabor/stft_framing.hpp"

namespace movari {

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
