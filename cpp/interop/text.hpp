// Building Python texts and lists of lines.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "interop/refs.hpp"

namespace veltrin::interop {

// A new str from a UTF-8 C string.
inline nb::object text(const char* utf8) { return steal(PyUnicode_FromString(utf8)); }

// A new str from a PyUnicode_FromFormat format ("%U" for a str object, "%S"
// for str(obj), "%zd", ...).
template <typename... Args>
nb::object format(const char* fmt, Args... args) {
    return steal(PyUnicode_FromFormat(fmt, args...));
}

// "".join(parts); every part must be a str.
inline nb::object concat(std::initializer_list<nb::handle> parts) {
    nb::object tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
    Py_ssize_t i = 0;
    for (nb::handle part : parts) PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(part).release().ptr());
    nb::object empty = steal(PyUnicode_FromStringAndSize("", 0));
    return steal(PyUnicode_Join(empty.ptr(), tuple.ptr()));
}

// "\n".join(lines) for a list or tuple of str.
inline nb::object join_lines(nb::handle lines) {
    nb::object newline = steal(PyUnicode_FromStringAndSize("\n", 1));
    return steal(PyUnicode_Join(newline.ptr(), lines.ptr()));
}

// lines.append(line) for a list we made ourselves.
inline void append(nb::handle list, nb::handle item) { check(PyList_Append(list.ptr(), item.ptr())); }

}  // namespace veltrin::interop
