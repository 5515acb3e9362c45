// The interruption point the kernels hand to the numeric stages: a pending
// signal (Ctrl-C) raises its Python exception, KeyboardInterrupt for SIGINT,
// and abandons the call.
#pragma once

#include <chrono>

#include "core/interrupt.hpp"

namespace movari {

class PendingSignals final : public Interrupt {
public:
    // Checks at most once per interval, so that a poll per unit of work costs
    // a clock read; a signal is seen within the interval plus one unit.
    void poll() override;

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace movari
