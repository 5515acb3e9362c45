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

// The blocks of at most kPollWork consecutive indices of [0, n), each counted
// on the meter as that much work once it is done:
//     for (const auto [begin, end] : MeteredBlocks(n, meter)) { ... }
// splits a loop over samples without changing its order, so that a long loop
// polls inside and many short ones poll once per kPollWork samples together.
// The loop's state stays in the enclosing function, where nothing else can
// reach it (a callback that captured it would keep it in memory).
class MeteredBlocks {
public:
    struct Block {
        std::size_t begin;
        std::size_t end;
    };

    class Iterator {
    public:
        Iterator(std::size_t begin, std::size_t n, WorkMeter& meter) : begin_(begin), n_(n), meter_(&meter) {}
        Block operator*() const { return {begin_, end()}; }
        Iterator& operator++() {
            const std::size_t stop = end();
            meter_->add(stop - begin_);
            begin_ = stop;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return begin_ != other.begin_; }

    private:
        std::size_t end() const { return std::min(n_, begin_ + kPollWork); }

        std::size_t begin_;
        std::size_t n_;
        WorkMeter* meter_;
    };

    MeteredBlocks(std::size_t n, WorkMeter& meter) : n_(n), meter_(meter) {}
    Iterator begin() const { return {0, n_, meter_}; }
    Iterator end() const { return {n_, n_, meter_}; }

private:
    std::size_t n_;
    WorkMeter& meter_;
};

}  // namespace movari
