// Interned attribute names.
//
// A module lists the attribute names it reads once, as an X-macro, and gets a
// struct of interned Python strings filled at import:
//
//     #define MY_NAMES(X) X(left) X(right) X(args)
//     VELTRIN_INTERNED_NAMES(Names, MY_NAMES)
//     inline Names names;          // names.init() in the module's init
//     ... interop::attr(node, names.left) ...
#pragma once

#include <nanobind/nanobind.h>

#define VELTRIN_NAME_MEMBER(n) PyObject* n = nullptr;
#define VELTRIN_NAME_INTERN(n)                          \
    n = PyUnicode_InternFromString(#n);                 \
    if (!n) throw ::nanobind::python_error();

// The strings are immortal for the life of the process (never released).
#define VELTRIN_INTERNED_NAMES(StructName, LIST) \
    struct StructName {                          \
        LIST(VELTRIN_NAME_MEMBER)                \
        void init() { LIST(VELTRIN_NAME_INTERN) } \
    };
