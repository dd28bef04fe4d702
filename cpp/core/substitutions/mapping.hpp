// Reading and writing a caller's mapping: exact dictionaries through the
// dictionary API, anything else through the generic mapping protocol, so a
// dict subclass that overrides its methods is still honoured.
#pragma once

#include "env.hpp"

namespace veltrin::subst {

namespace nb = nanobind;
namespace io = veltrin::interop;

// mapping[key] if key in mapping, else an invalid object.
inline nb::object map_get(nb::handle mapping, nb::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());  // borrowed
        if (value) return nb::borrow(value);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    if (!io::check(PySequence_Contains(mapping.ptr(), key.ptr()))) return nb::object();
    return io::steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

inline bool map_contains(nb::handle mapping, nb::handle key) {
    if (PyDict_CheckExact(mapping.ptr()))
        return io::check(PyDict_Contains(mapping.ptr(), key.ptr())) == 1;
    return io::check(PySequence_Contains(mapping.ptr(), key.ptr())) == 1;
}

inline void map_set(nb::handle mapping, nb::handle key, nb::handle value) {
    io::check(PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()));
}

// Removes key and returns its value, or returns an invalid object if absent.
inline nb::object map_pop(nb::handle mapping, nb::handle key) {
    nb::object value = map_get(mapping, key);
    if (value.is_valid()) io::check(PyObject_DelItem(mapping.ptr(), key.ptr()));
    return value;
}

// Calls visit(key, value) for every item, in iteration order, ticking once
// per item. Exact dicts are walked in place, failing like Python's own loop
// if they change size. Other mappings are walked over a tuple snapshot of
// their items(): `visit` runs Python code, which may change a list that
// items() handed out and kept.
template <typename Visit>
void for_each_item(nb::handle mapping, Visit&& visit) {
    if (PyDict_CheckExact(mapping.ptr())) {
        Py_ssize_t pos = 0, size = PyDict_Size(mapping.ptr());
        PyObject *key, *value;
        while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
            nb::object k = nb::borrow(key), v = nb::borrow(value);
            tick();
            visit(k, v);
            if (PyDict_Size(mapping.ptr()) != size)
                io::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        }
        return;
    }
    nb::object listed = io::steal(PyMapping_Items(mapping.ptr()));
    nb::object items = io::steal(PySequence_Tuple(listed.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
        nb::object pair = nb::borrow(PyTuple_GET_ITEM(items.ptr(), i));
        nb::object k = io::steal(PySequence_GetItem(pair.ptr(), 0));
        nb::object v = io::steal(PySequence_GetItem(pair.ptr(), 1));
        tick();
        visit(k, v);
    }
}

}  // namespace veltrin::subst
