// Filling the fields of a fresh instance of a plain Python class in one go.
//
// On CPython 3.11 to 3.13 (with the GIL) an instance of a class whose
// attributes live in the class's shared keys keeps their values in an array
// of its own (the instance's "inline values"), one slot per key plus the
// order in which they were set. Setting an attribute through the generic
// path looks the name up on the type and in the shared keys every time,
// which is most of the cost of making a tree node. FieldSlots learns, from
// one instance whose fields were set through that generic path, which slot
// each field occupies and how the interpreter records the order; it then
// fills the same slots of a fresh instance directly, leaving exactly what the
// generic stores would have left: the same values, the same order, no
// dictionary. It checks the layout it relies on before every use (a
// dictionary already made, a slot already filled, a changed key table) and
// declines when anything differs, so the caller falls back to the generic
// stores. Elsewhere (3.10, other versions, free-threaded builds) it always
// declines.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrin::tableau {

class FieldSlots {
public:
    static constexpr std::size_t kMaxFields = 8;

    // Learns the slots from `probe`, a fresh instance of `type` whose fields
    // were set through the generic path, in order, to the distinct objects
    // `set_to`. Returns whether direct filling is possible from now on.
    bool learn(PyTypeObject* type, PyObject* probe, std::span<PyObject* const> set_to);

    // Sets the learned fields of `obj`, a fresh instance of the learned type
    // with no field set yet, to `values` (new references taken), as the
    // generic stores in field order would. Returns false, having changed
    // nothing, when direct filling is off or `obj` does not look as expected.
    bool fill(PyObject* obj, std::span<PyObject* const> values) const;

    bool enabled() const { return enabled_; }

private:
    PyTypeObject* type_ = nullptr;
    void* keys_ = nullptr;  // the class's shared key table when learned
    std::size_t count_ = 0;
    std::array<std::uint8_t, kMaxFields> slot_{};
    bool enabled_ = false;
};

}  // namespace veltrin::tableau
