/*
 * Checks how much C stack the calling thread has left, and turns exhaustion into a Python
 * RecursionError thrown as nb::python_error. Each thread reads its stack's low end once through
 * pthread_getattr_np and caches it thread-locally, with a safety margin of a quarter of the stack,
 * capped at 512 KiB. A check compares a local variable's address with those bounds. When the
 * bounds cannot be read, every check passes. The guards pair this check with the interpreter's
 * recursion counter.
 */
#include "interop/recursion.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace veltrin::interop {
namespace nb = nanobind;

namespace {

// Keep this much stack free for the Python code our callbacks run (node
// constructors, __eq__, printers) and for the interpreter's own error paths.
constexpr std::size_t kMaxMargin = 512 * 1024;

struct StackBounds {
    std::uintptr_t low = 0;  // lowest usable address (the stack grows down)
    std::size_t margin = 0;
    bool known = false;
};

StackBounds read_stack_bounds() {
    StackBounds bounds;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(addr);
        // An 8 MiB stack gives 2 MiB, capped to 512 KiB; a 1 MiB stack gives 256 KiB.
        bounds.margin = size / 4 < kMaxMargin ? size / 4 : kMaxMargin;
        bounds.known = true;
    }
    pthread_attr_destroy(&attr);
    return bounds;
}

const StackBounds& this_thread_bounds() {
    thread_local const StackBounds bounds = read_stack_bounds();
    return bounds;
}

}  // namespace

bool stack_has_room(std::size_t extra) {
    const StackBounds& bounds = this_thread_bounds();
    if (!bounds.known) return true;
    char probe;
    auto here = reinterpret_cast<std::uintptr_t>(&probe);
    // The address of a local stands for the stack pointer, which must stay above low + margin +
    // extra.
    return here > bounds.low + bounds.margin + extra;
}

void ensure_stack_room() {
    if (!stack_has_room()) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded (C stack)");
        throw nb::python_error();
    }
}

void ensure_recursion_headroom(int levels, const char* where) {
    ensure_stack_room();
    int entered = 0;
    while (entered < levels && Py_EnterRecursiveCall(where) == 0) ++entered;
    // A failed Py_EnterRecursiveCall has set RecursionError and counts nothing.
    for (int i = 0; i < entered; ++i) Py_LeaveRecursiveCall();
    // The failed enter's RecursionError is still pending after the levels entered are left again,
    // so the thrown error carries it.
    if (entered < levels) throw nb::python_error();
}

bool python_frames_free(int frames) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyThreadState_Get()->py_recursion_remaining > frames;
#else
    (void)frames;
    return true;
#endif
}

StackLimit::StackLimit() {
    const StackBounds& bounds = this_thread_bounds();
    known_ = bounds.known;
    // When bounds are unknown this is 0, and has_room ignores it through known_.
    lowest_ = bounds.low + bounds.margin;
}

void StackLimit::raise_exhausted() {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded (C stack)");
    throw nb::python_error();
}

RecursionGuard::RecursionGuard(const StackLimit& limit, const char* where) {
    limit.ensure_room();
    // A throwing constructor skips the destructor, so a level that was never entered is never
    // left.
    if (Py_EnterRecursiveCall(where)) throw nb::python_error();
}

RecursionGuard::RecursionGuard(const char* where) {
    ensure_stack_room();
    if (Py_EnterRecursiveCall(where)) throw nb::python_error();
}

}  // namespace veltrin::interop
