// Shared declarations of the veltrin.prover.rules module.
//
// The module reads outside components (clause and literal classes, node
// classes, unification) from its own globals at the start of every public
// call, so rebinding one of those names on the module takes effect as it
// would for Python code. Calls between the module's own operations are direct.
//
// Values of exactly the package's own classes (the syntax-tree nodes, Literal
// and Clause) are read and built through interop/nodes.hpp: fields come
// straight from their slots, new values are built natively when the bound
// class is the package's, and a clause's free_variables and substitute run
// natively while they are the package's methods. Anything else (a subclass, a
// class bound in place of a module name) goes through attribute access and
// calls of the bound name, the same calls in the same order.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "interop/frozen_sets.hpp"
#include "interop/interop.hpp"
#include "interop/small_vector.hpp"
#include "interop/unification_api.hpp"

namespace veltrin::rules {

namespace nb = nanobind;
namespace io = veltrin::interop;
namespace nodes = veltrin::interop::nodes;
using nodes::Role;

// The variables met in one clause, held as strong references (a clause has
// a handful).
class VariableList {
public:
    VariableList() = default;
    VariableList(const VariableList&) = delete;
    VariableList& operator=(const VariableList&) = delete;
    ~VariableList() {
        for (PyObject* v : items_) Py_DECREF(v);
    }
    void add(PyObject* v) {
        items_.push_back(v);
        Py_INCREF(v);
    }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    io::SmallVector<PyObject*, 16> items_;
};

#define VELTRIN_RULES_NAMES(X)                                                          \
    X(right) X(variable) X(body) X(apply) X(match_and_instantiate) X(Clause) X(Literal) \
    X(Variable) X(Constant) X(FunctionApp) X(PredicateApp) X(Equality) X(Implies)       \
    X(Forall) X(unify_formulas) X(unify_terms) X(UnificationError) X(free_variables)    \
    X(substitute) X(__init__) X(__new__) X(__eq__) X(__class__) X(__setattr__) X(message) X(super)
VELTRIN_INTERNED_NAMES(Names, VELTRIN_RULES_NAMES)

// What the module makes or looks up once at import.
struct State {
    Names names;
    nb::object globals;          // the module's __dict__, kept for functions that outlive the module
    nb::object validate_sorts;   // the substitution module's sort check of a mapping
    // The substitution module as imported: its namespace, its unify_formulas
    // and unify_terms, the UnificationError it raises and what making one
    // ran then: the class's __init__, __new__ and __setattr__, its MRO and
    // the __init__ its own calls through super().
    nb::object substitutions_namespace, own_unify_formulas, own_unify_terms, own_unification_error,
        unification_error_init, unification_error_new, unification_error_setattr, unification_error_mro,
        unification_error_base_init, unification_error_init_code;
    // The namespaces where that __init__ finds `super`: its module's globals
    // and the builtins (None when the __init__ is not a Python function).
    nb::object unification_error_init_globals, builtins;
    // (name, value at import) of the other globals unification reads there.
    std::vector<std::pair<nb::object, nb::object>> unification_globals;
    const io::UnificationApi* unification_api = nullptr;  // the substitution module's, when found
    nb::object transformer_class;  // its SubstitutionTransformer
    // The clausifier as imported: its namespace, the Clause methods and the
    // globals they read.
    nb::object clausifier_namespace, clause_free_variables, clause_substitute;
    std::vector<std::pair<nb::object, nb::object>> clause_globals;
    nb::object inference_rule;   // the InferenceRule class
    nb::object resolve_clauses;  // the module's own function objects
    nb::object factor_clause;
    nb::object paramodulate;
    nb::object module_name;
    // Keyword-name tuples for io::call_kw (nodes are built by nodes::make_with).
    nb::object kw_bound_vars;     // ("bound_vars",)
    nb::object kw_signature;      // ("signature",)
};

inline State& state() { return io::module_state<State>(); }
inline const Names& names() { return state().names; }

// The builtin function definition shared by the reconstruction rules'
// `apply` functions (module.cpp).
extern PyMethodDef conclude_nothing_def;

// ---- small call helpers (clauses.cpp) ----

// The module global `name`; NameError when it is gone.
nb::object global(PyObject* name);

// len(obj).
Py_ssize_t length_of(nb::handle obj);

// The items of an iterable, in iteration order.
std::vector<nb::object> items_of(nb::handle iterable);

// A list object holding the given items.
nb::object to_list(const std::vector<nb::object>& items);

// Whether the globals that unification reads in the substitution module,
// and those that Clause.free_variables / substitute read in the clausifier,
// are still what they were at import (the node classes among the first the
// package's); asked again only once the namespace may have changed.
bool unification_globals_still_unchanged();
bool clause_globals_still_unchanged();

// Whether `unify` is the substitution module's own `own_unify`
// (unify_formulas or unify_terms), raising its own UnificationError, with
// nothing it reads replaced since import. Then, where unification_room()
// also holds, the two questions below may skip calls whose only effect would
// be a UnificationError made to be cleared.
bool own_unification(nb::handle unify, nb::handle own_unify, nb::handle unification_error);

// Whether a unification failing at the place of the call would have the
// recursion levels and Python frames it needs to make its error.
bool unification_room();

// unify_terms(t1, t2) fails at its first step: t1 and t2 are a constant and
// an application of the package's classes, or two constants whose plain str
// names differ, or two applications whose plain str symbols or int arities
// differ (and they are not ==).
bool first_step_clash(nb::handle t1, nb::handle t2);

// unify_formulas(a, b) fails before it binds anything: an Equality with a
// PredicateApp, two PredicateApps whose plain str symbols or int arities
// differ, or whose arguments (two Equalities whose sides), taken in order,
// are equal up to a pair that clashes (all of the package's classes).
bool atoms_clash(nb::handle a, nb::handle b);

// unify(a, b); an empty object when it raised UnificationError (or a
// subclass), then cleared. Failing to unify is an ordinary answer, read from
// the error indicator rather than thrown and caught as a C++ exception.
nb::object try_unify(nb::handle unify, nb::handle a, nb::handle b, nb::handle unification_error);

// Counts one step of a candidate loop or term walk; every so many steps runs
// pending signal handlers, so that Ctrl-C ends a long call promptly
// (KeyboardInterrupt thrown from here).
void tick();

// ---- literals and clauses (clauses.cpp) ----

struct LiteralView {
    nb::object literal;
    nb::object atom;
    nb::object positive;
};

struct ClauseView {
    nb::object clause;
    std::vector<LiteralView> literals;
    // True when `literals` came from a set, whose members are pairwise unequal;
    // the "all literals but this one" sets then skip by identity.
    bool distinct = false;
};

ClauseView view_clause(nb::handle clause);

// clause.literals.
nb::object literals_of(nb::handle clause);

// The set {l for l in clause.literals if l != excluded}.
nb::object literals_except(const ClauseView& clause, nb::handle excluded);

// clause.free_variables() / clause.substitute(mapping).
nb::object clause_free_variables(nb::handle clause);
nb::object substitute_clause(nb::handle clause, nb::handle mapping);

// Clause(frozenset(union of sets)), then .substitute(mgu).
nb::object build_substituted_clause(nb::handle clause_class, nb::handle literal_set,
                                    nb::handle mgu);

// isinstance(obj, cls); without the Python protocol when both are among the
// package's term and atom classes.
bool is_instance_of(nb::handle obj, nb::handle cls);

// Compares two polarities with `op` (Py_EQ or Py_NE) as Python's == / != would.
bool compare_polarity(nb::handle a, nb::handle b, int op);

// ---- operations, one file each ----

// renaming.cpp
nb::object standardize_clause_variables(nb::handle c1, nb::handle c2);
// standardize_clause_variables(c1, c2)[1]: c2 renamed apart from c1, made
// by renamed(). The constructor looks at the clauses without calling
// anything outside; is_private() tells that renamed() will not either (nor
// raise), so that leaving it undone cannot be seen.
class RenamingApart {
public:
    RenamingApart(nb::handle c1, nb::handle c2);
    bool is_private() const { return private_; }
    nb::object renamed() const;

private:
    nb::handle c1_, c2_;
    bool private_ = false;
    // Held: a signal handler run before renamed() could rewrite a clause's nodes.
    VariableList vars1_, vars2_;
    nb::object offset_;  // invalid: nothing to rename
};

// resolution.cpp
nb::object resolve_clauses(nb::handle c1, nb::handle c2);
nb::object factor_clause(nb::handle c);

// subterms.cpp: the node classes read from the module's globals for one call.
struct NodeClasses {
    nb::object function_app;
    nb::object predicate_app;
    nb::object equality;
    static NodeClasses from_globals();
};

void collect_subterms(nb::handle term, nb::handle function_app, std::vector<nb::object>& out);
void collect_atom_subterms(nb::handle atom, const NodeClasses& classes,
                           std::vector<nb::object>& out);
void replace_in_term(nb::handle term, nb::handle target, nb::handle replacement,
                     const NodeClasses& classes, std::vector<nb::object>& out);
void replace_in_atom(nb::handle atom, nb::handle target, nb::handle replacement,
                     const NodeClasses& classes, std::vector<nb::object>& out);

// paramodulation.cpp
nb::object paramodulate(nb::handle c1, nb::handle c2);

// catalogue.cpp
nb::object get_resolution_rules();
nb::object get_reconstruction_rules();
nb::object apply_rule(nb::handle rule, nb::handle premises, nb::handle context);

// sol_rule.cpp
nb::object match_and_instantiate(nb::handle self, nb::handle sol_axiom, nb::handle target_goal,
                                 nb::handle signature);

}  // namespace veltrin::rules
