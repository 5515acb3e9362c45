// Variational mode decomposition (Dragomiretskiy and Zosso, "Variational Mode
// Decomposition", IEEE Trans. Signal Processing 62(3), 2014): K band-limited
// modes found by ADMM on the one-sided spectrum of the mirrored series, each
// mode a Wiener-like filter around a centre frequency that moves to the mode's
// power-weighted mean frequency.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/interrupt.hpp"
#include "core/supplied_routines.hpp"

namespace movari {

struct VmdSettings {
    double alpha;      // bandwidth penalty
    double tau;        // dual ascent step; 0 leaves the multiplier at zero
    int K;             // modes; below 1 acts as 1
    int DC;            // non-zero: the first centre frequency is held at 0
    int init;          // 1 spread, 2 seeded log-uniform, otherwise all zero
    double tol;        // stopping tolerance on the change of the modes
    int max_iter;      // iteration budget: max(max_iter, 2) - 1 iterations at most
    unsigned seed;     // seed of the random start
};

// Mode spectra stored as separate real and imaginary parts, `modes` rows of
// `bins` values each, so that the per-bin loops vectorise without shuffles.
struct ModeSpectra {
    std::size_t modes = 0;
    std::size_t bins = 0;
    std::vector<double> re;
    std::vector<double> im;
};

struct VmdSolution {
    ModeSpectra spectra;        // the final mode spectra, on the centred grid of the mirrored series
    std::vector<double> omega;  // the final centre frequencies, cycles per sample
    int iterations = 0;
};

// The ADMM iterations on a series of at least 4 samples (an odd last sample
// is dropped, T = even length, N = 2 T bins). Calls fft.forward once.
// interrupt is polled once per iteration, and between blocks of bins while
// the spectrum and the buffers are made.
VmdSolution vmd_solve(const std::vector<double>& series, const VmdSettings& settings, ComplexFft& fft,
                      Interrupt& interrupt);

// The modes in time, row-major modes x T into out, one fft.inverse per mode.
// Takes the spectra over, so that they are released as soon as they are read.
// interrupt is polled between blocks of bins.
void vmd_modes_in_time(ModeSpectra spectra, ComplexFft& fft, std::span<double> out, Interrupt& interrupt);

}  // namespace movari
