// Internals of the node support (nodes.cpp, nodes_build.cpp, nodes_walks.cpp);
// modules use nodes.hpp.
//
// One Registry lives in veltrin.core._nodes and is reached by every other
// module through a capsule, so it holds only plain data: strong references
// that are never released (the classes live as long as the process) and
// numbers. Code is never shared across modules, each links its own copy.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>

#include "interop/classes.hpp"
#include "interop/nodes.hpp"

// PyMemberDef and the type code of a slot (a `__slots__` member).
#if PY_VERSION_HEX >= 0x030C0000
#define VELTRIN_OBJECT_MEMBER Py_T_OBJECT_EX
#else
#include <structmember.h>
#define VELTRIN_OBJECT_MEMBER T_OBJECT_EX
#endif

namespace veltrin::interop::nodes::detail {

namespace nb = nanobind;

inline constexpr int kMaxFields = 6;
inline constexpr int kMaxClasses = 64;
inline constexpr int kRoles = static_cast<int>(Role::Count);

// How the content hash of a class is formed (see _stablehash.py).
enum class HashKind : int {
    Node,     // tag of the class name, then each compared field
    Literal,  // tag "Literal", the atom's hash, bool(positive)
    Clause,   // tag "Clause", the sorted hashes of the literals
};

struct ClassSpec {
    PyTypeObject* type = nullptr;
    PyObject* init = nullptr;       // the class's __init__ when registered
    PyObject* post_init = nullptr;  // and its __post_init__ (a function)
    PyObject* eq = nullptr;         // our __eq__ of a node class
    PyObject* eq_original = nullptr;  // the data class's own __eq__ of Literal and Clause
    PyObject* value_eq = nullptr;     // our __eq__ of Literal and Clause
    PyObject* hash = nullptr;         // our __hash__
    std::uint32_t tag = 0;          // CRC-32 of the class name
    int nparams = 0;                // __init__ parameters after self = compared fields
    PyObject* names[kMaxFields] = {};     // interned parameter names
    PyObject* defaults[kMaxFields] = {};  // nullptr: required
    Py_ssize_t offsets[kMaxFields] = {};  // slot offsets of the fields
    Py_ssize_t hash_offset = 0;           // slot offset of `_hash`
    PyObject* hash_default = nullptr;     // what __init__ stores in `_hash` first
    setup::Check check = setup::Check::Python;
    mutable unsigned int pristine_tag = 0;  // version tag at which `pristine` last held
    mutable unsigned int untouched_tag = 0;  // version tag at which `untouched` last held
    mutable unsigned int slot_reads_tag = 0;  // version tag at which `reads_fields_from_slots` last held
    HashKind hash_kind = HashKind::Node;
    int role = -1;  // a Role, or -1
};

struct Registry {
    std::uint32_t stamp = 0;
    int count = 0;
    ClassSpec classes[kMaxClasses];
    int by_role[kRoles];
    // Base classes of veltrin.core.ast (nullptr until register_ast).
    PyObject* node_base = nullptr;
    PyObject* term_base = nullptr;
    PyObject* formula_base = nullptr;
    // Python originals the native code falls back on.
    PyObject* compared_fields = nullptr;  // ast._compared_fields
    PyObject* free_variables_py = nullptr;
    PyObject* bound_variables_py = nullptr;
    PyObject* clause_free_variables_py = nullptr;
    PyObject* clause_substitute_py = nullptr;
    PyObject* substitute_atom_py = nullptr;
    // Our own entry points, to recognise them where Python code looks them up.
    PyObject* free_variables_native = nullptr;
    PyObject* bound_variables_native = nullptr;
    PyObject* clause_free_variables_native = nullptr;
    PyObject* clause_substitute_native = nullptr;
    // The clausifier's globals, which its methods read at call time.
    PyObject* clause_namespace = nullptr;

    Registry() {
        for (int& index : by_role) index = -1;
    }
};

// This module's view of the registry: the one it owns (in veltrin.core._nodes)
// or the one found through the capsule; nullptr when there is none.
Registry* registry();

// The registry veltrin.core._nodes owns (made on first call).
Registry& own_registry();

// The registered description of exactly `type`, or nullptr. The last one
// found is kept: hashing and building meet one class many times in a row.
// (Registered classes are never freed, and their descriptions never move.)
inline const ClassSpec* spec_of(const Registry& r, PyTypeObject* type) {
    static const ClassSpec* last = nullptr;
    if (last && last->type == type) return last;
    for (int i = 0; i < r.count; ++i) {
        if (r.classes[i].type == type) {
            last = &r.classes[i];
            return last;
        }
    }
    return nullptr;
}

inline const ClassSpec* spec_of_role(const Registry& r, Role role) {
    int index = r.by_role[static_cast<int>(role)];
    return index < 0 ? nullptr : &r.classes[index];
}

inline bool has_role(const ClassSpec* spec, Role role) {
    return spec && spec->role == static_cast<int>(role);
}

// The slot at `offset` of `obj` (an lvalue; NULL while empty).
inline PyObject*& slot_at(PyObject* obj, Py_ssize_t offset) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}

// ---- nodes_build.cpp: hashing and construction ----------------------------

// zlib.crc32 of the bytes.
std::uint32_t crc32(const char* data, std::size_t size);

// hash() of the Python int `value`.
Py_hash_t int_hash(Py_hash_t value);

// hash(self) as the slot function of a registered class: self._hash, turned
// into a hash the way the interpreter turns a __hash__ result into one.
Py_hash_t hash_slot(PyObject* self);

// The class called with `values` (one per parameter, none missing): built
// natively where that gives what __init__ would, else through the class's
// __post_init__ on the filled object. New reference; throws on error.
nb::object construct(const Registry& r, const ClassSpec& spec, PyObject* const* values);

// The class object's vectorcall entry for registered class number `index`.
vectorcallfunc vectorcall_entry(int index);

// The class's own __new__, __init__ and __post_init__ are still the ones
// registered, so a call of the class means what `construct` does.
bool pristine(const ClassSpec& spec);

// `pristine`, and the class's __hash__ and __eq__ are still ours, so that
// building, hashing and comparing its instances runs no Python code.
bool untouched(const ClassSpec& spec);

// ---- nodes_free.cpp: freeing ----------------------------------------------------

// Instances of the registered class are freed natively from now on, where its
// layout is the plain one of a slotted data class (else nothing changes).
void install_free(const Registry& r, ClassSpec& spec);

// ---- nodes_walks.cpp: equality and the walks --------------------------------

// Node.__eq__(a, b): Py_True, Py_False or Py_NotImplemented (new reference).
nb::object node_eq(const Registry& r, PyObject* a, PyObject* b);

// Literal.__eq__ / Clause.__eq__ as the data class generates them, for a
// registry whose clausifier is registered: natively where that certainly
// gives the same answer with the same calls, else the registered original.
nb::object literal_eq(const Registry& r, PyObject* self, PyObject* other);
nb::object clause_eq(const Registry& r, PyObject* self, PyObject* other);

// free_variables / bound_variables natively; invalid object when the walk met
// something it does not know exactly (then nothing observable has happened).
nb::object try_free_variables(const Registry& r, PyObject* node);
nb::object try_bound_variables(const Registry& r, PyObject* node);

// Clause.free_variables(self) / Clause.substitute(self, mapping) for a
// registry whose clausifier is registered.
nb::object clause_free_variables(const Registry& r, PyObject* clause);
nb::object clause_substitute(const Registry& r, PyObject* clause, PyObject* mapping);

// Interned attribute names used by the node support.
struct Names {
    PyObject *_hash, *__init__, *__post_init__, *__class__, *__eq__, *__ne__, *__hash__, *__name__,
        *__doc__, *free_variables, *substitute, *_substitute_atom, *Literal, *Clause,
        *PredicateApp, *Equality, *FunctionApp, *atom, *positive, *literals;
};
const Names& names();

}  // namespace veltrin::interop::nodes::detail
