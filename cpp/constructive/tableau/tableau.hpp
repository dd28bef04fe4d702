// Shared declarations of the tableau module.
//
// The module's classes are made at import (module.cpp, which also binds each
// function's arguments and forwards them); their implementations live in one
// file per concern: branch_state.cpp (the `_BranchState` record),
// render.cpp (signs, signed formulas, nodes and trees as text and
// dictionaries), result.cpp (the proof result and its report), prover.cpp
// (the prover's methods), and the rule engine in engine.hpp with its two
// backends, native_state.hpp (native branch states over hash-consed formulas)
// and object_state.hpp (`_BranchState` objects, every step through Python).
// node_factory.hpp makes the derivation's records, countermodel.hpp fills the
// countermodel of the native search, support.cpp holds the call helpers.
//
// Names the module binds at import (`World`, `_is_falsum`, `to_string`, ...)
// are read from the module's namespace when an operation starts, as a Python
// function reads its globals, so a caller that rebinds one sees it used.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <vector>

#include "interop/interop.hpp"

namespace veltrin::tableau {

namespace nb = nanobind;
namespace io = veltrin::interop;

#define TABLEAU_NAMES(X)                                                                   \
    X(left) X(right) X(operand) X(name) X(id) X(worlds) X(relations) X(t_formulas)         \
    X(f_formulas) X(applied_rules) X(copy) X(add_world) X(add_relation) X(add_t_formula)   \
    X(add_f_formula) X(get) X(add) X(append) X(intersection) X(items) X(strip)             \
    X(children) X(is_closed) X(clash_details) X(signed_formula) X(rule) X(world) X(root)   \
    X(to_string) X(to_dict) X(max_depth) X(max_worlds) X(_node_counter) X(_next_node_id)   \
    X(_check_clash) X(_expand_branch) X(_extract_countermodel) X(prove) X(target)          \
    X(premises) X(state) X(node) X(depth) X(notation) X(prefix) X(is_last) X(sign)         \
    X(formula) X(value) X(is_valid) X(tree) X(countermodel) X(get_size) X(get_depth)       \
    X(add_valuation) X(FALSE) X(TRUE) X(__init__)

VELTRIN_INTERNED_NAMES(Names, TABLEAU_NAMES)
inline Names names;

// Module-level names, interned at import (they are not all valid C++
// identifiers, so they are listed by hand).
struct GlobalNames {
    PyObject* World;
    PyObject* KripkeModel;
    PyObject* And;
    PyObject* Or;
    PyObject* Not;
    PyObject* Implies;
    PyObject* Iff;
    PyObject* FALSUM;
    PyObject* VERUM;
    PyObject* is_falsum;
    PyObject* is_verum;
    PyObject* is_atomic;
    PyObject* printer;
    PyObject* Sign;
    PyObject* SignedFormula;
    PyObject* TableauNode;
    PyObject* TableauProofTree;
    PyObject* TableauProofResult;
    PyObject* BranchState;
    PyObject* TableauProver;
    void init();
};
inline GlobalNames global_names;

// Keyword-name tuples for calls made by keyword (io::kwnames).
struct Keywords {
    nb::object node;          // ("id", "signed_formula", "rule", "world")
    nb::object world;         // ("id", "name")
    nb::object implies;       // ("left", "right")
    nb::object expand;        // ("state", "node", "depth")
    nb::object prove;         // ("target", "premises")
    nb::object render;        // ("prefix", "is_last")
    nb::object notation;      // ("notation",)
    nb::object tree;          // ("root",)
    nb::object result;        // ("is_valid", "tree", "countermodel", "target", "premises")
    nb::object bounds;        // ("max_depth", "max_worlds")
    nb::object branch_state;  // the five fields of _BranchState
};

// Objects made once at import and kept for the life of the process.
struct State {
    nb::object module;
    nb::object dict;  // the module's globals
    nb::object branch_state_class;
    // The record classes and their generated constructors, as made at import.
    nb::object signed_formula_class;
    nb::object signed_formula_init;
    nb::object node_class;
    nb::object node_init;
    // The predicates as bound from the constructive-logic module at import.
    nb::object imported_is_falsum;
    nb::object imported_is_verum;
    // The syntax-tree module's formula classes as bound at import.
    std::vector<nb::object> own_formula_classes;
    // The node's own renderings, to tell them apart from overrides.
    nb::object own_node_to_dict;
    nb::object own_node_to_string;
    // The module's own methods, to tell them apart from overrides.
    nb::object own_next_node_id;
    nb::object own_check_clash;
    nb::object own_expand_branch;
    nb::object own_extract_countermodel;
    // The Kripke model class as bound at import and its __init__, add_world,
    // add_relation and add_valuation (null when missing).
    nb::object own_model_class;
    std::array<nb::object, 4> own_model_methods;
    Keywords kw;
};

inline State& state() { return io::module_state<State>(); }

// The current value of a module-level name (new reference); NameError when unbound.
nb::object global(PyObject* name);

// --- small call helpers (all return new references and throw on error) ---

using io::call;
using io::call_kw;
nb::object call_method(nb::handle self, PyObject* name, std::initializer_list<nb::handle> args);
nb::object call_method_kw(nb::handle self, PyObject* name, std::initializer_list<nb::handle> args,
                          PyObject* kwnames);
void set_attr(nb::handle obj, PyObject* name, nb::handle value);
// format(value, ""), the text an f-string inserts.
nb::object formatted(nb::handle value);
// list.append / set.add on a caller's container: directly on exact built-in
// types, else through the method of that name (a subclass may override it).
void append_to(nb::handle list, nb::handle item);
void set_add(nb::handle set, nb::handle item);
// mapping.get(key, set()) (new reference).
nb::object get_or_empty_set(nb::handle mapping, nb::handle key);

// The items of a sequence of exactly `count` items, as tuple unpacking does.
std::vector<nb::object> unpack(nb::handle value, std::size_t count);

// --- implementations of the functions and methods (bound in module.cpp) ---
// Optional arguments the caller left out arrive as null handles.

// signs and signed formulas, nodes and trees (render.cpp)
nb::object sign_str(nb::handle self);
nb::object signed_formula_to_string(nb::handle self, nb::handle notation);
nb::object signed_formula_str(nb::handle self);
nb::object node_is_leaf(nb::handle self);
nb::object node_to_dict(nb::handle self);
nb::object node_to_string(nb::handle self, nb::handle prefix, nb::handle is_last);
nb::object node_str(nb::handle self);
nb::object tree_init(nb::handle self, nb::handle root);
nb::object tree_is_closed(nb::handle self);
nb::object tree_get_depth(nb::handle self);
nb::object tree_get_size(nb::handle self);
nb::object tree_to_dict(nb::handle self);
nb::object tree_to_string(nb::handle self);
nb::object tree_to_latex(nb::handle self);
nb::object tree_str(nb::handle self);

// the proof result (result.cpp)
nb::object result_to_dict(nb::handle self);
nb::object result_to_string(nb::handle self);
nb::object result_str(nb::handle self);

// branch states (branch_state.cpp)
nb::object branch_copy(nb::handle self);
nb::object branch_add_world(nb::handle self, nb::handle world);
nb::object branch_add_relation(nb::handle self, nb::handle source, nb::handle target);
nb::object branch_add_t_formula(nb::handle self, nb::handle world, nb::handle formula);
nb::object branch_add_f_formula(nb::handle self, nb::handle world, nb::handle formula);

// the prover (prover.cpp)
nb::object prover_init(nb::handle self, nb::handle max_depth, nb::handle max_worlds);
nb::object prover_next_node_id(nb::handle self);
nb::object prover_check_clash(nb::handle state);
nb::object prover_expand_branch(nb::handle self, nb::handle state, nb::handle node, nb::handle depth);
nb::object prover_prove(nb::handle self, nb::handle target, nb::handle premises);
nb::object prover_is_valid(nb::handle self, nb::handle target, nb::handle premises);
nb::object prover_countermodel(nb::handle self, nb::handle target, nb::handle premises);
nb::object prover_extract_countermodel(nb::handle state);
nb::object prove_tableau(nb::handle formula, nb::handle premises, nb::handle max_depth,
                         nb::handle max_worlds);

}  // namespace veltrin::tableau
