/*
 * Imports a module during module initialisation and copies each listed attribute onto the target,
 * in the order given. A name the module lacks becomes an ImportError whose message and `name`
 * attribute follow the interpreter's own `from ... import` failure. Any other error from the
 * lookup passes through unchanged.
 */
#include "interop/imports.hpp"

namespace veltrin::interop {

nb::object import_from(nb::handle target, const char* module_name,
                       std::initializer_list<const char*> names) {
    nb::object module = steal(PyImport_ImportModule(module_name));
    for (const char* name : names) {
        PyObject* value = PyObject_GetAttrString(module.ptr(), name);
        if (!value) {
            // Only AttributeError counts as a missing name; any other failure of the lookup
            // propagates as it is.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            nb::object file = optional_attr(module, nb::str("__file__").ptr());
            nb::object message =
                file.is_none()
                    ? steal(PyUnicode_FromFormat("cannot import name '%s' from '%s' (unknown location)",
                                                 name, module_name))
                    : steal(PyUnicode_FromFormat("cannot import name '%s' from '%s' (%S)", name,
                                                 module_name, file.ptr()));
            // The error object is built first so that its `name` attribute can be set before it is
            // raised.
            nb::object error = steal(PyObject_CallOneArg(PyExc_ImportError, message.ptr()));
            check(PyObject_SetAttrString(error.ptr(), "name", nb::str(module_name).ptr()));
            PyErr_SetObject(PyExc_ImportError, error.ptr());
            throw nb::python_error();
        }
        nb::object bound = nb::steal(value);
        check(PyObject_SetAttrString(target.ptr(), name, bound.ptr()));
    }
    return module;
}

}  // namespace veltrin::interop
