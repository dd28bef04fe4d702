// Calls the module's files make into Python: module globals read at the
// moment of use, methods by interned name, keyword-name tuples of the state.
#pragma once

#include "zarn.hpp"

namespace veltrin::zarn {

// The module global `name`, looked up now; NameError when it is missing.
inline nb::object global(PyObject* name) {
    return io::module_global(io::module_state<State>().dict.ptr(), name);
}

inline const Keywords& keywords() { return io::module_state<State>().keywords; }

// obj.name() / obj.name(arg), each a new reference.
inline nb::object call_method(nb::handle obj, PyObject* name) {
    return io::steal(PyObject_CallMethodNoArgs(obj.ptr(), name));
}
inline nb::object call_method(nb::handle obj, PyObject* name, nb::handle arg) {
    return io::steal(PyObject_CallMethodOneArg(obj.ptr(), name, arg.ptr()));
}

}  // namespace veltrin::zarn
