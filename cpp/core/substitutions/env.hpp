// What the substitution algorithms need from the Python side.
//
// The module binds its outside names (node classes, sort functions, variable
// functions, error classes) as module globals at import. Like Python code
// reading its globals, every top-level call takes a snapshot of them (`Env`).
// Where a global is still the stand-in's own function, a native equivalent is
// used instead of calling it (same result, no interpreter round trip).
#pragma once

#include "interop/interop.hpp"

#include <memory>

namespace veltrin::subst {

namespace nb = nanobind;
namespace io = veltrin::interop;

#define SUBST_NAMES(X)                                                                         \
    X(id) X(sort) X(kind) X(name) X(func) X(arity) X(args) X(return_sort) X(pred) X(left)      \
    X(right) X(operand) X(variable) X(body) X(mapping) X(scope_bound_vars) X(parent) X(visit)  \
    X(visit_variable) X(visit_constant) X(visit_function_app) X(visit_predicate_app)           \
    X(visit_equality) X(visit_not) X(visit_and) X(visit_or) X(visit_implies) X(visit_iff)      \
    X(visit_forall) X(visit_exists) X(_handle_quantifier) X(_generate_fresh_variable)          \
    X(_rename_bound_variable) X(__init__) X(__name__) X(base_var) X(forbidden)                 \
    X(expected_sort) X(actual_sort) X(Term) X(Variable) X(Constant) X(FunctionApp) X(Formula)  \
    X(PredicateApp) X(Equality) X(Forall) X(Exists) X(free_variables) X(bound_variables)       \
    X(is_compatible) X(sort_of_term) X(UnificationError) X(SortMismatchError)                  \
    X(SubstitutionTransformer) X(add) X(discard)

VELTRIN_INTERNED_NAMES(Names, SUBST_NAMES)
extern Names names;

// The dispatch kinds of the traversal base, in the order of its handlers.
enum HandlerKind : int {
    kVariable, kConstant, kFunctionApp, kPredicateApp, kEquality, kNot, kAnd, kOr, kImplies,
    kIff, kForall, kExists, kHandlerKinds
};

// Fixed at import: the stand-ins' own objects, our own methods, prebuilt
// keyword-name tuples. Lives as long as the process.
struct State {
    nb::object module;
    // veltrin.core.ast classes as the stand-in functions know them.
    nb::object ast_variable, ast_constant, ast_function_app, ast_predicate_app, ast_equality,
        ast_not, ast_and, ast_or, ast_implies, ast_iff, ast_forall, ast_exists, ast_term;
    nb::object standin_free_variables, standin_bound_variables, standin_is_compatible,
        standin_sort_of_term;
    // The traversal base: its dispatch table and its own handlers.
    nb::object base_class, base_visit, base_init;
    std::vector<std::pair<nb::object, int>> handler_classes;  // class -> HandlerKind
    nb::object handler_names[kHandlerKinds];
    nb::object base_handlers[kHandlerKinds];
    // Our class and its methods, as stored in its namespace.
    nb::object transformer_class;
    nb::object own_methods[kHandlerKinds];  // for the 7 kinds we handle
    nb::object own_handle_quantifier, own_generate_fresh, own_rename_bound, own_init;
    // Keyword names for node constructors.
    nb::object kw_variable, kw_function_app, kw_predicate_app, kw_equality, kw_sort_error,
        kw_fresh;
    bool assertions = true;
    // Cache of node type -> dispatch kind (-1: no handler).
    std::vector<std::pair<nb::object, int>> kind_cache;
};

inline State& state() { return io::module_state<State>(); }

struct Env {
    nb::object Term, Variable, Constant, FunctionApp, Formula, PredicateApp, Equality, Forall,
        Exists, free_variables, bound_variables, is_compatible, sort_of_term, UnificationError,
        SortMismatchError, SubstitutionTransformer;
    bool native_free_variables = false, native_bound_variables = false,
         native_is_compatible = false, native_sort_of_term = false;

    // Whether the sort functions are the stand-in's pure functions.
    bool native_sorts() const { return native_sort_of_term && native_is_compatible; }
    // Tells snapshots apart: a new number for every one loaded.
    std::uint64_t generation = 0;
    // Cached Traversal::can_detach for this snapshot (-1: not computed yet),
    // valid while the transformer class keeps the version tag it had then.
    mutable int detachable = -1;
    mutable unsigned int detachable_tag = 0;

    // Snapshot of the module's globals; a missing one raises NameError.
    static Env load();
    // The snapshot every entry point takes: made again only after the
    // module's namespace has changed (a rebound or deleted name), so that a
    // call does not pay for reading sixteen globals. Shared, so that a call
    // made from a callback while an outer call runs cannot free the outer
    // call's snapshot.
    static std::shared_ptr<const Env> current();
    // Starts watching the module's namespace for changes (at import).
    static void watch_namespace();

    bool is_variable(nb::handle x) const { return io::is_instance(x, Variable); }
    bool is_constant(nb::handle x) const { return io::is_instance(x, Constant); }
    bool is_function_app(nb::handle x) const { return io::is_instance(x, FunctionApp); }
};

// The sort the stand-in's sort_of_term gives an exact Variable, Constant or
// FunctionApp of the package (borrowed), read from its slot; nullptr for
// anything else.
[[gnu::always_inline]] inline PyObject* known_sort(nb::handle term) {
    namespace nodes = io::nodes;
    if (nodes::is_exact(term, nodes::Role::Variable))
        return nodes::slot(term, nodes::Role::Variable, nodes::VariableField::sort);
    if (nodes::is_exact(term, nodes::Role::Constant))
        return nodes::slot(term, nodes::Role::Constant, nodes::ConstantField::sort);
    if (nodes::is_exact(term, nodes::Role::FunctionApp))
        return nodes::slot(term, nodes::Role::FunctionApp, nodes::FunctionAppField::return_sort);
    return nullptr;
}
// sort_of_term(term) through the bound name, or natively for the stand-in.
nb::object sort_of(const Env& env, nb::handle term);
// bool(is_compatible(expected, actual)), likewise.
bool compatible(const Env& env, nb::handle expected, nb::handle actual);
// free_variables(node) / bound_variables(node): new sets.
nb::object free_variables(const Env& env, nb::handle node);
nb::object bound_variables(const Env& env, nb::handle node);
// `var in free_variables(term)` without building the set where possible.
bool occurs_in(const Env& env, nb::handle var, nb::handle term);

// `node.args` as a tuple. A tuple is returned as it is; any other iterable
// (a caller's own list) is copied, so that a walk over the arguments that
// calls into Python reads a snapshot that nothing can change or free.
// `role` is the application's part (FunctionApp or PredicateApp): an exact
// instance of the package's class is read from its slot.
nb::object args_tuple(nb::handle node, io::nodes::Role role = io::nodes::Role::FunctionApp);

// Counts one step of a native loop; every so many steps runs pending signal
// handlers, so that Ctrl-C ends a long substitution or unification promptly
// (KeyboardInterrupt thrown from here). Not thread-local: the callers hold
// the GIL, and a thread-local read in a shared library costs more than the
// count itself.
inline io::InterruptPoll steps_poll;
inline void tick() { steps_poll.tick(); }

// Raises AssertionError (no message) when the interpreter runs assertions.
void assert_instance(nb::handle value, nb::handle cls);

// Sets `UnificationError(message)` (or `SortMismatchError(message,
// expected_sort=..., actual_sort=...)`) as the pending error, for callers that
// report the failure by return value; an error raised while making it is set
// instead.
void set_unification_error(const Env& env, nb::handle message);
void set_sort_mismatch_error(const Env& env, nb::handle message, nb::handle expected, nb::handle actual);

// Raises `cls(message)`.
[[noreturn]] void raise_unification(const Env& env, nb::handle message);
// Raises `SortMismatchError(message, expected_sort=..., actual_sort=...)`.
[[noreturn]] void raise_sort_mismatch(const Env& env, nb::handle message, nb::handle expected,
                                      nb::handle actual);

}  // namespace veltrin::subst
