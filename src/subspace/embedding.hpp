// Trajectory (Hankel) embedding of a series or a panel of channels, and the
// diagonal averaging that turns a rank-one matrix back into a series. Sums
// start from 0.0 and add their terms in increasing index order.
#pragma once

#include <cstddef>
#include <vector>

#include "core/interrupt.hpp"

namespace movari {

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

}  // namespace movari
