// The interruption point of long computations: they call poll() between units
// of work (an iteration, a frame, a bin, a triplet), and poll() may throw to
// abandon the computation, which then unwinds like any other error. The
// numeric code knows nothing of what poll() checks; the binding layer passes
// in one that checks for the interpreter's pending signals.
#pragma once

#include <algorithm>
#include <cstddef>

namespace movari {

class Interrupt {
public:
    virtual ~Interrupt() = default;
    virtual void poll() = 0;
};

// Units of simple work (a sample, a multiply-add) between two polls of a loop
// whose units are too small to poll each: tens of microseconds of work, so a
// poll costs nothing measurable and a signal waits no longer than that.
constexpr std::size_t kPollWork = std::size_t{1} << 16;

// Counts the work of a computation and polls once per kPollWork units, and
// once when it is made.
class WorkMeter {
public:
    explicit WorkMeter(Interrupt& interrupt) : interrupt_(interrupt) { interrupt_.poll(); }
    void add(std::size_t work) {
        done_ += work;
        if (done_ >= kPollWork) {
            done_ = 0;
            interrupt_.poll();
        }
    }

private:
    Interrupt& interrupt_;
    std::size_t done_ = 0;
};

// body(begin, end) over [0, n) in consecutive blocks of at most kPollWork
// indices, each counted as that much work: a loop over samples, split where
// its order is unchanged, so that a long loop polls inside and many short
// ones poll once per kPollWork samples together.
template <class Body>
void in_metered_blocks(std::size_t n, WorkMeter& meter, Body&& body) {
    for (std::size_t begin = 0; begin < n; begin += kPollWork) {
        const std::size_t end = std::min(n, begin + kPollWork);
        body(begin, end);
        meter.add(end - begin);
    }
}

}  // namespace movari
