// Answering Ctrl-C and alarms in the module's long native loops.
//
// Loops whose steps cost about the same poll through `io::InterruptPoll`.
// Loops whose steps vary widely in cost (a search step scans its whole
// antecedent list, a SAT propagation its whole watch list) count the work
// they do instead and ask for signals once every `budget` units of work, so
// that a pending signal is answered within a few milliseconds however long
// the individual steps are.
#pragma once

#include <cstddef>

#include "interop/signals.hpp"

namespace veltrin::zarn {

namespace io = veltrin::interop;

class WorkPoll {
public:
    // A unit is about a nanosecond of simple work (comparing or copying an
    // id); a budget is about a millisecond of it.
    static constexpr std::size_t kDefaultBudget = std::size_t{1} << 20;

    explicit WorkPoll(std::size_t budget = kDefaultBudget) : budget_(budget), left_(budget) {}

    // Counts `units` of work; runs pending signal handlers once the budget is
    // spent (throws nb::python_error if one raised).
    void spend(std::size_t units) {
        if (units < left_) {
            left_ -= units;
            return;
        }
        left_ = budget_;
        io::check_interrupts();
    }

private:
    std::size_t budget_;
    std::size_t left_;
};

}  // namespace veltrin::zarn
