// Vector helpers shared by the decompositions: size-checked element-wise
// operations, trajectory (Hankel) embedding, diagonal averaging and the
// dominant-frequency estimate.
//
// Every sum starts from 0.0 and adds its terms one at a time in increasing
// index order, so results are reproducible bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

struct FrequencyEstimate {
    double frequency;  // cycles per unit of time (per sample when fs = 1)
    double power;      // unnormalised squared magnitude of the DFT bin
};

// Sum of a[i] * b[i]; sizes must agree.
double dot(const std::vector<double>& a, const std::vector<double>& b);

// a - b element by element; sizes must agree.
std::vector<double> subtract_vectors(const std::vector<double>& a, const std::vector<double>& b);

// L x K trajectory matrix (K = N - L + 1), row-major: X[l][k] = y[k + l].
// The caller guarantees 2 <= L < N. Polls interrupt between rows.
std::vector<double> hankel_embed(const std::vector<double>& y, std::size_t L, Interrupt& interrupt);

// (C*L) x K stacked trajectory matrix of an N x C row-major panel:
// X[c*L + l][k] = Y[k + l][c].
std::vector<double> hankel_embed_channels(const std::vector<double>& panel, std::size_t N, std::size_t C,
                                          std::size_t L, Interrupt& interrupt);

// Anti-diagonal averages of sigma * u * v^T (P x Q) as a series of N values;
// the products are counted on meter.
std::vector<double> diagonal_average(const double* u, std::size_t P, const double* v, std::size_t Q, double sigma,
                                     std::size_t N, WorkMeter& meter);

// As diagonal_average, writing position t to panel[t*C + c] for t < N.
void diagonal_average_channel(const double* u, std::size_t P, const double* v, std::size_t Q, double sigma,
                              std::size_t N, std::size_t c, std::size_t C, double* panel, WorkMeter& meter);

// Strongest DFT bin k = 1 .. n/2 of x by a naive DFT; ties keep the lowest k.
// The naive scan polls interrupt between blocks of samples of the bins it
// evaluates.
FrequencyEstimate dominant_frequency(const std::vector<double>& x, double fs, Interrupt& interrupt);

}  // namespace movari
