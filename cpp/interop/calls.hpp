// Reading a module's globals and calling Python callables.
#pragma once

#include <nanobind/nanobind.h>

#include <cassert>
#include <cstddef>
#include <initializer_list>

#include "interop/refs.hpp"

namespace veltrin::interop {

// The value bound to `name` in the globals dictionary `dict`, read at the
// moment of use as Python code reads a global (new reference); NameError
// when the name is not bound.
inline nb::object module_global(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);  // borrowed
    if (value) return nb::borrow(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw nb::python_error();
}

// A tuple of interned keyword names for `call_kw` (new reference); made once
// at import and kept in the module's state.
inline nb::object kwnames(std::initializer_list<const char*> words) {
    nb::object tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(words.size())));
    Py_ssize_t i = 0;
    for (const char* word : words) {
        PyTuple_SET_ITEM(tuple.ptr(), i++, steal(PyUnicode_InternFromString(word)).release().ptr());
    }
    return tuple;
}

// callable(*args) where the last len(kwnames) arguments (none when kwnames
// is null) are passed by the names in the tuple `kwnames`: the new reference,
// or null with the error set. The arguments go on the stack (calls here take
// a handful), so a call allocates nothing of its own.
inline PyObject* vectorcall(nb::handle callable, std::initializer_list<nb::handle> args,
                            PyObject* kwnames = nullptr) {
    constexpr std::size_t kMaxArgs = 8;
    assert(args.size() <= kMaxArgs);
    PyObject* argv[kMaxArgs];
    std::size_t n = 0;
    for (nb::handle h : args) argv[n++] = h.ptr();
    const std::size_t keywords = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
    assert(keywords <= n);
    return PyObject_Vectorcall(callable.ptr(), argv, n - keywords, kwnames);
}

// callable(*args); new reference.
inline nb::object call(nb::handle callable, std::initializer_list<nb::handle> args) {
    return steal(vectorcall(callable, args));
}

// callable(*args) with the last len(kwnames) arguments passed by name; new
// reference.
inline nb::object call_kw(nb::handle callable, std::initializer_list<nb::handle> args,
                          PyObject* kwnames) {
    return steal(vectorcall(callable, args, kwnames));
}

}  // namespace veltrin::interop
