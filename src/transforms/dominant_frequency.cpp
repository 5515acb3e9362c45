#include "transforms/dominant_frequency.hpp"

#include <algorithm>
#include <cmath>

#include "core/buffers.hpp"
#include "core/constants.hpp"
#include "transforms/frequency_screen.hpp"

namespace movari {

namespace {

// Power re^2 + im^2 of the DFT bins k = 1 .. n/2 (at index k - 1) that are
// marked in wanted (every bin when it is empty; the others stay 0.0): bin k
// sums cos(theta) * x[j] and -x[j] * sin(theta), theta = j * omega_k, over j
// in increasing order, with omega_k = (2 pi * k) / n.
//
// Doubling k doubles omega_k exactly (scaling by two commutes with rounding),
// so theta of bin 2k at sample j is bit for bit theta of bin k at sample 2j.
// The bins are therefore visited in chains k, 2k, 4k, ... (k odd), and a bin
// whose predecessor in its chain was evaluated takes the cosines and sines of
// its first ceil(n/2) samples from it: a full scan saves a quarter of all
// evaluations while every value stays the math library's value for its theta.
std::vector<double> bin_powers(const std::vector<double>& x, const std::vector<unsigned char>& wanted,
                               Interrupt& interrupt) {
    const std::size_t n = x.size();
    const std::size_t half = n / 2;
    const std::size_t shared = (n + 1) / 2;  // samples j with 2j < n
    const double nd = static_cast<double>(n);
    std::vector<double> power = block_vector<double>("the bin powers", {half});
    std::vector<double> cs = block_vector<double>("the cosine table", {n});
    std::vector<double> sn = block_vector<double>("the sine table", {n});
    WorkMeter meter(interrupt);
    for (std::size_t first = 1; first <= half; first += 2) {
        bool previous = false;  // cs and sn hold the values of bin k / 2
        for (std::size_t k = first; k <= half; k *= 2) {
            if (!wanted.empty() && wanted[k - 1] == 0) {
                previous = false;
                continue;
            }
            const double omega = (kTwoPi * static_cast<double>(k)) / nd;
            const std::size_t copied = previous ? shared : 0;
            for (const auto [begin, end] : MeteredBlocks(copied, meter)) {
                for (std::size_t j = begin; j < end; ++j) {  // reads index 2j >= j before it is overwritten
                    cs[j] = cs[2 * j];
                    sn[j] = sn[2 * j];
                }
            }
            for (const auto [begin, end] : MeteredBlocks(n - copied, meter)) {
                for (std::size_t j = copied + begin; j < copied + end; ++j) {
                    const double theta = static_cast<double>(j) * omega;
                    cs[j] = std::cos(theta);
                    sn[j] = std::sin(theta);
                }
            }
            double re = 0.0;
            double im = 0.0;
            for (const auto [begin, end] : MeteredBlocks(n, meter)) {
                for (std::size_t j = begin; j < end; ++j) {
                    re = re + cs[j] * x[j];
                    im = im - x[j] * sn[j];
                }
            }
            power[k - 1] = re * re + im * im;
            previous = true;
        }
    }
    return power;
}

}  // namespace

// The screen proves every bin it leaves out strictly weaker than the
// strongest one, so the first strictly greatest power among the evaluated
// bins is the first strictly greatest of all, and a single candidate is the
// strongest bin without its sums; where it gives no proof, every bin is
// evaluated.
FrequencyEstimate dominant_frequency(const std::vector<double>& x, double fs, Interrupt& interrupt) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    const std::vector<unsigned char> wanted = strongest_bin_candidates(x, interrupt);
    if (std::count(wanted.begin(), wanted.end(), 1) == 1) {
        // Every other bin is strictly weaker than the strongest, so this one is it.
        const auto k = static_cast<std::size_t>(std::find(wanted.begin(), wanted.end(), 1) - wanted.begin()) + 1;
        return {(static_cast<double>(k) * fs) / static_cast<double>(n), std::nan("")};
    }
    const std::vector<double> power = bin_powers(x, wanted, interrupt);
    // Strictly greater in increasing k: ties keep the lowest bin, NaN never wins.
    FrequencyEstimate best{0.0, -1.0};
    for (std::size_t k = 1; k <= n / 2; ++k) {
        if ((wanted.empty() || wanted[k - 1] != 0) && power[k - 1] > best.power) {
            best = {(static_cast<double>(k) * fs) / static_cast<double>(n), power[k - 1]};
        }
    }
    return best;
}

}  // namespace movari
