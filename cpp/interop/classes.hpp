// Classes created at import, with methods implemented in C++.
//
// Records are made by the standard `dataclasses` machinery, so fields(),
// replace(), equality, hashing and frozenness behave as for any data class;
// plain classes are made by calling `type`. Methods are builtin functions
// wrapped to bind like Python functions (see functions.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <vector>

#include "interop/functions.hpp"

namespace veltrin::interop {

// One field of a data class: its name, its annotation (usually a text such
// as "str"), and an optional default value or default factory.
struct FieldSpec {
    const char* name;
    nb::object annotation;
    nb::object default_value{};    // unset: no default
    nb::object default_factory{};  // unset: no factory
};

struct DataclassOptions {
    bool frozen = false;
    bool slots = false;
    bool eq = true;
};

// Collects a class namespace: docstring, module, methods, other attributes.
class ClassBody {
public:
    ClassBody(nb::handle module, const char* name, const char* doc);

    ClassBody& method(const char* name, const char* doc, FastCFunction impl);
    ClassBody& static_method(const char* name, const char* doc, FastCFunction impl);
    ClassBody& property(const char* name, const char* doc, FastCFunction getter);
    ClassBody& attr(const char* name, nb::handle value);

    const char* name() const { return name_; }
    nb::dict& ns() { return ns_; }
    nb::handle module_name() const { return module_name_; }

private:
    const char* name_;
    nb::object module_name_;
    nb::dict ns_;
};

// dataclasses.make_dataclass(name, fields, bases=bases, namespace=body, ...)
nb::object make_dataclass(ClassBody& body, const std::vector<FieldSpec>& fields,
                          DataclassOptions options, nb::handle bases = nb::handle());

// type(name, bases, body)
nb::object make_class(ClassBody& body, nb::handle bases = nb::handle());

// Adds a module-level function.
void add_function(nb::handle module, const char* name, const char* doc, FastCFunction impl);

// The attribute `name` as found along the MRO of class `cls`, without calling
// descriptors (borrowed, NULL when missing; never raises).
PyObject* type_lookup(nb::handle cls, PyObject* name);

// The class attribute `name` as found on type(instance) (borrowed, may be NULL).
PyObject* lookup_on_type(nb::handle instance, PyObject* name);

// True when type(instance).<name> is still `ours` (not overridden by a subclass).
inline bool is_own_method(nb::handle instance, PyObject* name, nb::handle ours) {
    return lookup_on_type(instance, name) == ours.ptr();
}

// The type's version tag while it is valid, else 0. The interpreter hands a
// class a new tag (or none) after the class or one of its bases is modified
// (an attribute set or deleted), so an unchanged nonzero tag means unchanged
// attributes. From 3.12 a modification zeroes the tag; before, it clears a
// flag and leaves the old number until a new one is handed out.
inline unsigned int valid_version_tag(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_version_tag;
#else
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

}  // namespace veltrin::interop
