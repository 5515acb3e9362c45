// Runs the frequency screen alone, for the tests: reads the series length
// (one int64) then the series (doubles) from standard input and prints the
// candidate bins k (1 .. n/2) it leaves to the naive sums, or "none" where it
// gives no proof.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "transforms/frequency_screen.hpp"

namespace {

struct NoInterrupt : movari::Interrupt {
    void poll() override {}
};

}  // namespace

int main() {
    std::int64_t n = 0;
    if (std::fread(&n, sizeof n, 1, stdin) != 1 || n < 0) {
        return 2;
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    if (n != 0 && std::fread(x.data(), sizeof(double), x.size(), stdin) != x.size()) {
        return 2;
    }
    NoInterrupt interrupt;
    const std::vector<unsigned char> candidates = movari::strongest_bin_candidates(x, interrupt);
    if (candidates.empty()) {
        std::printf("none\n");
        return 0;
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (candidates[k] != 0) {
            std::printf("%zu ", k + 1);
        }
    }
    std::printf("\n");
    return 0;
}
