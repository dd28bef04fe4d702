// Recursion guards.
//
// Native code that recurses over caller data holds one guard per level.
// `RecursionGuard` counts the level against the interpreter's recursion limit
// (Py_EnterRecursiveCall), so deep input fails where recursive Python code
// would, and it also checks the C stack itself: a caller who raised
// sys.setrecursionlimit still gets RecursionError instead of a stack overflow.
// `StackGuard` is the stack check alone, for native recursion that never calls
// into Python and should not be bounded by the interpreter's limit.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>

namespace veltrin::interop {

// True while more than the safety margin of C stack, plus `extra` bytes, is
// left on this thread.
bool stack_has_room(std::size_t extra = 0);

// Raises RecursionError (and throws) unless stack_has_room().
void ensure_stack_room();

class StackGuard {
public:
    StackGuard() { ensure_stack_room(); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
};

// The calling thread's stack limit, read once by a walk that then checks it
// at every level (reading it is a thread-local access, dearer than the check).
// Only valid on the thread that made it.
class StackLimit {
public:
    StackLimit();
    bool has_room() const {
        char probe;
        return !known_ || reinterpret_cast<std::uintptr_t>(&probe) > lowest_;
    }
    void ensure_room() const {
        if (!has_room()) raise_exhausted();
    }

    // Raises RecursionError for an exhausted C stack (and throws).
    [[noreturn]] static void raise_exhausted();

private:
    std::uintptr_t lowest_ = 0;  // lowest address allowed for the stack pointer
    bool known_ = false;
};

class RecursionGuard {
public:
    explicit RecursionGuard(const char* where = " in veltrin");
    RecursionGuard(const StackLimit& limit, const char* where);
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Raises RecursionError (and throws) unless `levels` more recursion levels
// (Py_EnterRecursiveCall) and the stack margin are available here. Entering
// and leaving the levels again changes nothing. Code that must call into
// Python again at this same depth later, after deeper levels have unwound
// (undoing a change to a caller's object while a RecursionError propagates),
// checks first that the room will be there.
void ensure_recursion_headroom(int levels, const char* where);

// Whether `frames` more Python frames can be entered here before the
// recursion limit. From 3.12 the interpreter counts Python frames apart from
// the levels Py_EnterRecursiveCall counts; before, they share one count,
// which ensure_recursion_headroom checks, and this answers true.
bool python_frames_free(int frames);

}  // namespace veltrin::interop
