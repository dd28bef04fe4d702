// Reference ownership helpers.
//
// nb::handle is a borrowed reference, nb::object owns one. Every raw C-API
// result is wrapped on the line of the call: `steal` for a new reference,
// `borrow` for a borrowed one; a NULL result means the call raised, and turns
// into a thrown nb::python_error carrying the pending Python exception.
#pragma once

#include <nanobind/nanobind.h>

namespace veltrin::interop {

namespace nb = nanobind;

// Takes ownership of a new reference; throws if the C-API call failed.
inline nb::object steal(PyObject* new_ref) {
    if (!new_ref) throw nb::python_error();
    return nb::steal(new_ref);
}

// Adds a reference to a borrowed result; throws if the C-API call failed.
inline nb::object borrow(PyObject* borrowed_ref) {
    if (!borrowed_ref) throw nb::python_error();
    return nb::borrow(borrowed_ref);
}

// Throws if a C-API call that reports failure with -1 raised.
inline int check(int status) {
    if (status < 0) throw nb::python_error();
    return status;
}

// Throws the given Python exception type with a message.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw nb::python_error();
}

// Raises `instance` as Python's `raise instance` would (TypeError if it is
// not an exception).
[[noreturn]] inline void raise_instance(nb::handle instance) {
    if (PyExceptionInstance_Check(instance.ptr())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    throw nb::python_error();
}

// `raise exc_type(message)`; for exception classes defined in Python.
[[noreturn]] inline void raise_with(nb::handle exc_type, nb::handle message) {
    raise_instance(steal(PyObject_CallOneArg(exc_type.ptr(), message.ptr())));
}

// getattr(obj, name) with an interned name; new reference.
inline nb::object attr(nb::handle obj, PyObject* name) {
    return steal(PyObject_GetAttr(obj.ptr(), name));
}

// getattr(obj, name, None) without raising AttributeError; new reference
// (None when the attribute is missing).
inline nb::object optional_attr(nb::handle obj, PyObject* name) {
    PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    int found = PyObject_GetOptionalAttr(obj.ptr(), name, &value);
#else
    int found = _PyObject_LookupAttr(obj.ptr(), name, &value);
#endif
    if (found < 0) throw nb::python_error();
    return found ? nb::steal(value) : nb::none();
}

// obj == other / obj != other through Python's rich comparison.
inline bool equal(nb::handle a, nb::handle b) {
    if (a.ptr() == b.ptr()) {
        // Identity implies equality for the immutable values we compare, and
        // PyObject_RichCompareBool makes the same shortcut.
        return true;
    }
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
}

inline bool truthy(nb::handle obj) { return check(PyObject_IsTrue(obj.ptr())) == 1; }

inline bool is_instance(nb::handle obj, nb::handle cls) {
    return check(PyObject_IsInstance(obj.ptr(), cls.ptr())) == 1;
}

}  // namespace veltrin::interop
