// Answering Ctrl-C and alarms inside long native loops.
//
// Python runs signal handlers only between bytecodes, so a native loop that
// never returns to the interpreter must ask for them itself. Asking costs a
// function call and a load, so loops ask through an `InterruptPoll` every
// `interval` steps: frequent enough that a pending signal is answered within
// a few milliseconds, rare enough that the cost does not show. Loops whose
// steps vary widely in cost (a search step scans its whole antecedent list, a
// SAT propagation its whole watch list) count the work they do instead,
// through a `WorkPoll`, and ask once every `budget` units of work.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cassert>
#include <cstdint>

namespace veltrin::interop {

// Runs pending signal handlers now; throws if one raised (KeyboardInterrupt).
inline void check_interrupts() {
    if (PyErr_CheckSignals() < 0) throw nanobind::python_error();
}

class InterruptPoll {
public:
    // `interval` must be a power of two.
    explicit InterruptPoll(std::uint32_t interval = 1024) : mask_(interval - 1) {
        assert(interval != 0 && (interval & mask_) == 0);
    }

    // Counts one step; every `interval` steps, runs pending signal handlers.
    void tick() {
        if ((++steps_ & mask_) == 0) check_interrupts();
    }

private:
    std::uint32_t mask_;
    std::uint32_t steps_ = 0;
};

class WorkPoll {
public:
    // A unit is about a nanosecond of simple work (comparing or copying an
    // id); a budget is about a millisecond of it.
    static constexpr std::size_t kDefaultBudget = std::size_t{1} << 20;

    explicit WorkPoll(std::size_t budget = kDefaultBudget) : budget_(budget), left_(budget) {}

    // Counts `units` of work; runs pending signal handlers once the budget is
    // spent (throws if one raised).
    void spend(std::size_t units) {
        if (units < left_) {
            left_ -= units;
            return;
        }
        left_ = budget_;
        check_interrupts();
    }

private:
    std::size_t budget_;
    std::size_t left_;
};

}  // namespace veltrin::interop
