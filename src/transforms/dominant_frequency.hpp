// The dominant-frequency estimate: the strongest bin of the naive DFT of a
// real series, its search narrowed by the frequency screen beside it.
#pragma once

#include <vector>

#include "core/interrupt.hpp"

namespace movari {

struct FrequencyEstimate {
    double frequency;  // cycles per unit of time (per sample when fs = 1)
    double power;      // unnormalised squared magnitude of the DFT bin; NaN where the
                       // screen alone proved the bin the strongest
};

// Strongest DFT bin k = 1 .. n/2 of x by a naive DFT; ties keep the lowest k.
// The naive scan polls interrupt between blocks of samples of the bins it
// evaluates.
FrequencyEstimate dominant_frequency(const std::vector<double>& x, double fs, Interrupt& interrupt);

}  // namespace movari
