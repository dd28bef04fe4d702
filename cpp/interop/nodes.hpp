// Native support for the syntax-tree nodes (veltrin.core.ast) and the clause
// values (veltrin.prover.clausifier).
//
// The classes stay what Python makes them: frozen, slotted data classes with
// their own __init__, __post_init__, fields(), replace(), repr and pickling.
// Registering a class (veltrin.core._nodes does it for ast.py, ast_ext.py and
// clausifier.py) makes it fast without changing what it does:
//
//  - Calling the class itself (`Variable(0)`, `FunctionApp("f", 1, (x,))`,
//    from Python or from C) goes through a vectorcall entry of the class
//    object. It binds the arguments like the data class __init__, fills the
//    slots, runs the construction checks and computes the content hash in
//    C++. Whatever it does not cover goes the ordinary way, through the
//    class's own __init__ and __post_init__: subclasses, argument errors (so
//    their wording is the interpreter's), a class whose __new__, __init__ or
//    __post_init__ was replaced, a value that fails a check (the Python check
//    raises its own error), a field whose hash needs Python code.
//  - `hash(node)` is a slot function reading the cached `_hash`; `__eq__` is a
//    native method, iterative like the Python one. Literal and Clause keep
//    the `__eq__` their data class generated and get a native one in front
//    of it, answering itself only for instances of exactly those classes
//    holding the package's atoms, bool polarities and frozen sets.
//  - `free_variables` and `bound_variables` of ast.py, `Clause.free_variables`
//    and `Clause.substitute` are native walks that make the same calls in the
//    same order, so their sets iterate in the same order. A walk that meets a
//    value it does not know exactly hands the whole question to the original
//    Python function.
//
// One registry per process: every extension module links this library, but
// the classes, their slot offsets and the Python fall-backs are registered
// once, in veltrin.core._nodes, and published as a capsule that the other
// modules find through `available()` on first use.
//
// -------------------------------------------------------------------------
// The API for the native modules
//
// The functions below build and read the package's own node and clause
// objects without the Python protocol when the class is exactly the
// package's class (a subclass, or a class a caller bound in its place, takes
// the generic path: attribute access and calls). Fields are numbered in
// declaration order:
//
//   Variable(id, sort, kind)             Constant(name, sort)
//   FunctionApp(func, arity, args, return_sort)
//   PredicateApp(pred, arity, args)      Equality(left, right)
//   Not(operand)   And/Or/Implies/Iff(left, right)   Forall/Exists(variable, body)
//   Literal(atom, positive)              Clause(literals)
//
// Example, rebuilding an application around new arguments:
//
//   namespace nodes = veltrin::interop::nodes;
//   using F = nodes::FunctionAppField;
//   if (nodes::is_exact(term, nodes::Role::FunctionApp)) {
//       PyObject* func = nodes::slot(term, nodes::Role::FunctionApp, F::func);  // borrowed
//       ...
//   }
//   nb::object rebuilt = nodes::make_with(bound_class, nodes::Role::FunctionApp,
//                                         {func, arity, new_args, return_sort});
//
// `make_with` builds natively when `bound_class` is the package's class and
// calls `bound_class(func=..., arity=..., args=..., return_sort=...)`
// otherwise; either way the construction checks run and their errors are
// raised. All functions throw nb::python_error with the Python error set.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>

namespace veltrin::interop::nodes {

namespace nb = nanobind;

// The classes the library knows by their part in the package.
enum class Role : int {
    Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff,
    Forall, Exists, Literal, Clause, Count
};

struct VariableField { enum : int { id, sort, kind }; };
struct ConstantField { enum : int { name, sort }; };
struct FunctionAppField { enum : int { func, arity, args, return_sort }; };
struct PredicateAppField { enum : int { pred, arity, args }; };
struct BinaryField { enum : int { left, right }; };  // Equality, And, Or, Implies, Iff
struct NotField { enum : int { operand }; };
struct QuantifierField { enum : int { variable, body }; };  // Forall, Exists
struct LiteralField { enum : int { atom, positive }; };
struct ClauseField { enum : int { literals }; };

// True once veltrin.core.ast has registered its classes through
// veltrin.core._nodes (imports veltrin.core.ast on first call). When false,
// `make_with`, `field`, `hash`, `equal` and the walks still work, through the
// Python protocol; `is_exact` is false and `make` must not be used.
bool available();

// The package's class for `role` (borrowed; nullptr when not registered).
PyObject* class_of(Role role);

namespace detail {
// The package's class for a role and the slot offsets of its fields, copied
// out of the registry the first time the role is asked about after it was
// registered, so that the two questions below are a few loads each.
struct ExactClass {
    PyTypeObject* type = nullptr;
    Py_ssize_t offsets[4] = {};
};
extern ExactClass g_exact[static_cast<int>(Role::Count)];
// Fills g_exact[role] once the role is registered; its type, or nullptr.
PyTypeObject* load_exact(Role role);
}  // namespace detail

// True when type(obj) is exactly the package's class for `role`.
[[gnu::always_inline]] inline bool is_exact(nb::handle obj, Role role) {
    PyTypeObject* type = detail::g_exact[static_cast<int>(role)].type;
    if (!type) type = detail::load_exact(role);
    return type && Py_TYPE(obj.ptr()) == type;
}

// Field `index` of `obj` when it is an instance of exactly the class of
// `role` (`is_exact`): the slot's content, borrowed; nullptr when it is not,
// or when the slot is empty (an object made without __init__).
[[gnu::always_inline]] inline PyObject* slot(nb::handle obj, Role role, int index) {
    if (!is_exact(obj, role)) return nullptr;
    const Py_ssize_t offset = detail::g_exact[static_cast<int>(role)].offsets[index];
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj.ptr()) + offset);
}

// getattr(obj, <name of field `index`>): the slot for an exact instance,
// attribute lookup otherwise.
namespace detail {
nb::object field_by_name(nb::handle obj, Role role, int index);
}
[[gnu::always_inline]] inline nb::object field(nb::handle obj, Role role, int index) {
    if (PyObject* value = slot(obj, role, index)) return nb::borrow(value);
    return detail::field_by_name(obj, role, index);
}

// The package's class called with all its fields, in declaration order
// (requires `available()`). Built natively unless the class's __new__,
// __init__ or __post_init__ was replaced; checks and hash as in Python.
nb::object make(Role role, std::initializer_list<nb::handle> values);

// `cls(**{field: value})` with the fields of `role` in declaration order,
// or `cls(*values)` when `positional`; natively when `cls` is the package's
// class (the two ways bind the same when every field is given).
nb::object make_with(nb::handle cls, Role role, std::initializer_list<nb::handle> values,
                     bool positional = false);

// Whether the package's class for `role` is built, hashed and compared
// natively: its __new__, __init__, __post_init__, __hash__ and __eq__ are the
// registered ones, so that making, hashing or comparing one runs no Python
// code.
bool handled_natively(Role role);

// Whether reading a field of an instance of exactly the package's class for
// `role` by its name (`atom.pred`), or its __class__, reads the slot or the
// type: no __getattribute__ or __getattr__, no property in a field's place.
bool fields_read_from_slots(Role role);

// Whether a node built to hold `value` (a sort, say) takes its hash from it
// natively: `value`'s class keeps an exact int `_hash` in a plain slot.
bool hash_read_natively(PyObject* value);

// hash(obj): the cached `_hash` of an exact node, literal or clause.
Py_hash_t hash(nb::handle obj);

// bool(a == b): natively for nodes of the package's classes.
bool equal(nb::handle a, nb::handle b);

// bool(a != b): natively for nodes of the package's classes (which take !=
// from object, the negation of ==).
bool differ(nb::handle a, nb::handle b);

// veltrin.core.ast.free_variables(node) / bound_variables(node): new sets.
nb::object free_variables(nb::handle node);
nb::object bound_variables(nb::handle node);

// clause.free_variables() / clause.substitute(mapping) for the package's Clause.
nb::object clause_free_variables(nb::handle clause);
nb::object clause_substitute(nb::handle clause, nb::handle mapping);

// -------------------------------------------------------------------------
// Registration, for veltrin.core._nodes only.
namespace setup {

// What the construction checks of a class require, for the native
// constructor to accept a value without asking Python. `Python`: the class
// has a check the library does not know; every construction runs it.
enum class Check : int {
    None, Python, Variable, Constant, FunctionApp, PredicateApp, Equality, Not, Binary,
    Quantifier, Literal, Clause
};

// Registers ast.py's base classes and its `_compared_fields`; first of all.
void register_bases(nb::handle node, nb::handle term, nb::handle formula, nb::handle compared_fields);

// Registers a node class made by ast.py's `_node` (fields compared and
// passed to __init__, then `_hash`) and installs its vectorcall entry, its
// __hash__ slot and its native __eq__.
void install_node(nb::handle cls, Check check);

// Tells which registered classes play which part (`classes` maps "Variable",
// "Constant", ... "Exists" to classes) and takes the Python originals of the
// walks; returns the native (free_variables, bound_variables).
nb::object register_roles(nb::handle classes, nb::handle free_variables, nb::handle bound_variables);

// Registers Literal and Clause (construction and __hash__ like the nodes),
// replaces their __eq__, Clause.free_variables and Clause.substitute by native
// methods and keeps the originals, given the clausifier's globals.
void install_clauses(nb::handle literal, nb::handle clause, nb::handle namespace_dict);

// The native free_variables / bound_variables and Clause methods, as the
// module entry points call them.
nb::object native_free_variables(nb::handle node);
nb::object native_bound_variables(nb::handle node);

// The capsule publishing the registry (made once).
nb::object registry_capsule();

// The registry's layout stamp: a module finds the registry only when its own
// copy of this library was built with the same layout.
std::uint32_t layout_stamp();

}  // namespace setup

}  // namespace veltrin::interop::nodes
