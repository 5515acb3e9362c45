// The interruption point of long computations: they call poll() between units
// of work (an iteration, a frame, a bin, a triplet), and poll() may throw to
// abandon the computation, which then unwinds like any other error. The
// numeric code knows nothing of what poll() checks; the binding layer passes
// in one that checks for the interpreter's pending signals.
#pragma once

namespace movari {

class Interrupt {
public:
    virtual ~Interrupt() = default;
    virtual void poll() = 0;
};

}  // namespace movari
