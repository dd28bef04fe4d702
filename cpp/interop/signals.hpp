// Answering Ctrl-C and alarms inside long native loops.
//
// Python runs signal handlers only between bytecodes, so a native loop that
// never returns to the interpreter must ask for them itself. Asking costs a
// function call and a load, so loops ask through an `InterruptPoll` every
// `interval` steps: frequent enough that a pending signal is answered within
// a few milliseconds, rare enough that the cost does not show.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

namespace veltrin::interop {

// Runs pending signal handlers now; throws if one raised (KeyboardInterrupt).
inline void check_interrupts() {
    if (PyErr_CheckSignals() < 0) throw nanobind::python_error();
}

class InterruptPoll {
public:
    // `interval` must be a power of two.
    explicit InterruptPoll(std::uint32_t interval = 1024) : mask_(interval - 1) {}

    // Counts one step; every `interval` steps, runs pending signal handlers.
    void tick() {
        if ((++steps_ & mask_) == 0) check_interrupts();
    }

private:
    std::uint32_t mask_;
    std::uint32_t steps_ = 0;
};

}  // namespace veltrin::interop
