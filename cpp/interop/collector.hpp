// Pausing the interpreter's cyclic garbage collector around bulk work.
//
// Making or holding hundreds of thousands of objects sets off collections,
// each walking every tracked object in the process: that costs time, and a
// full collection cannot be interrupted, so Ctrl-C waits for it. Bulk work
// that makes no reference cycles (records of a derivation, normalised
// formulas, dictionaries and snapshots of a walk) pauses the collector while
// it runs; it resumes afterwards and finds whatever is due then.
#pragma once

#include <Python.h>

namespace veltrin::interop {

class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_;
};

}  // namespace veltrin::interop
