/*
 * Limits Python's signal check by a steady clock: a poll under 50 ms after the previous check
 * returns without touching the interpreter.
 */
#include "python/pending_signals.hpp"

#include <pybind11/pybind11.h>

namespace movari {

namespace {

constexpr std::chrono::milliseconds kCheckInterval{50};

}  // namespace

void PendingSignals::poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kCheckInterval) {
        return;
    }
    last_ = now;
    if (PyErr_CheckSignals() != 0) {
        throw pybind11::error_already_set();
    }
}

}  // namespace movari
