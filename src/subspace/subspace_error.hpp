// The failures of the subspace methods' checks, in their own terms; a caller
// that reports them in other words maps each to its own message.
#pragma once

#include <stdexcept>

namespace movari {

enum class SubspaceFailure {
    too_short,           // fewer than 4 samples
    too_few_channels,    // fewer channels than the method takes
    window_out_of_range, // a window outside 2 <= window < N
    unknown_speed_mode,  // a speed mode other than "exact" and "fast"
    mismatched_factors,  // a supplied SVD's factors too small for the trajectory matrix
};

inline const char* describe(SubspaceFailure failure) {
    switch (failure) {
    case SubspaceFailure::too_short:
        return "the series has fewer than 4 samples";
    case SubspaceFailure::too_few_channels:
        return "the panel has too few channels";
    case SubspaceFailure::window_out_of_range:
        return "the window is outside 2 <= window < length";
    case SubspaceFailure::unknown_speed_mode:
        return "the speed mode is neither exact nor fast";
    case SubspaceFailure::mismatched_factors:
        return "the SVD factors are too small for the trajectory matrix";
    }
    return "subspace failure";
}

class SubspaceError : public std::invalid_argument {
public:
    explicit SubspaceError(SubspaceFailure failure) : std::invalid_argument(describe(failure)), failure_(failure) {}

    SubspaceFailure failure() const noexcept { return failure_; }

private:
    SubspaceFailure failure_;
};

}  // namespace movari
