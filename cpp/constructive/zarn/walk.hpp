// Helpers of the walks over derivations (tree.cpp, records.cpp).
//
// The walks keep their own stacks of frames, one per node on the path from
// the root, so that trees of any depth are walked without recursion.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_set>

#include "interop/signals.hpp"
#include "zarn.hpp"

namespace veltrin::zarn {

// The frames of a walk. A deque grows without moving what it holds, where a
// vector would copy a deep walk's whole stack each time it doubles.
template <class Frame>
using WalkStack = std::deque<Frame>;

// Steps through a node's premises as a Python for-loop does: an exact list
// or tuple by position (a list may change between steps: its length is read
// at every step, as the list iterator reads it, and each item is held before
// any Python code runs again), anything else through its iterator. Holds the
// premises object.
class PremiseCursor {
public:
    explicit PremiseCursor(nb::object premises) {
        if (PyList_CheckExact(premises.ptr()) || PyTuple_CheckExact(premises.ptr())) {
            sequence_ = std::move(premises);
        } else {
            iterator_ = io::steal(PyObject_GetIter(premises.ptr()));
        }
    }

    // The next premise, or an unset object at the end.
    nb::object next() {
        if (PyObject* s = sequence_.ptr()) {
            if (PyList_CheckExact(s)) {
                return index_ < PyList_GET_SIZE(s) ? nb::borrow(PyList_GET_ITEM(s, index_++)) : nb::object();
            }
            return index_ < PyTuple_GET_SIZE(s) ? nb::borrow(PyTuple_GET_ITEM(s, index_++)) : nb::object();
        }
        PyObject* item = PyIter_Next(iterator_.ptr());
        if (!item && PyErr_Occurred()) throw nb::python_error();
        return nb::steal(item);
    }

private:
    nb::object sequence_;
    nb::object iterator_;
    Py_ssize_t index_ = 0;
};

// A node among its own premises (possible with premises kept in a list)
// makes a walk endless, as it makes a recursive walk. Such a walk's stack
// keeps growing and holds the same node twice, so whenever the stack reaches
// a power of two from 1024 on, its nodes are checked for a repeat, and the
// walk ends in RecursionError if there is one. The checks cost about twice
// the deepest stack in all, and nothing below 1024 levels.
template <class Frames>
void check_for_cycle(const Frames& stack, const char* walk) {
    const std::size_t depth = stack.size();
    if (depth < 1024 || (depth & (depth - 1)) != 0) return;
    std::unordered_set<PyObject*> nodes;
    nodes.reserve(depth);
    io::InterruptPoll interrupts(4096);
    for (const auto& frame : stack) {
        interrupts.tick();
        if (!nodes.insert(frame.node.ptr()).second) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded in %s", walk);
            throw nb::python_error();
        }
    }
}

}  // namespace veltrin::zarn
