// The capture-avoiding substitution traversal.
//
// A `Traversal` runs the handlers of `SubstitutionTransformer` natively. It
// checks once, when it starts, which handlers the transformer's class still
// has from us (or, for the connectives, from the traversal base); every
// handler, `visit` and internal operation that a subclass replaced is called
// through the instance instead, for every node. A detached traversal has no
// Python instance at all: it is used only when the module's transformer class
// is untouched, so nobody can tell the difference.
#pragma once

#include "env.hpp"

namespace veltrin::subst {

class Traversal {
public:
    // Driven by the Python transformer `self`.
    Traversal(const Env& env, nb::handle self);
    // Detached, on `mapping`; only when can_detach(env).
    static Traversal detached(const Env& env, nb::handle mapping);
    static bool can_detach(const Env& env);

    nb::object visit(nb::handle node);
    nb::object visit_variable(nb::handle node);
    // What visit gives a variable or constant of the package's own classes
    // when our handlers are in place, without the per-node dispatch; an
    // invalid object for any other node.
    nb::object visit_leaf(nb::handle node) {
        if (variable_leaf_ && io::nodes::is_exact(node, io::nodes::Role::Variable)) return visit_variable(node);
        if (constant_leaf_ && io::nodes::is_exact(node, io::nodes::Role::Constant)) return nb::borrow(node);
        return nb::object();
    }
    nb::object visit_application(nb::handle node, bool predicate);
    nb::object visit_equality(nb::handle node);
    nb::object visit_quantifier(nb::handle node, nb::handle constructor);
    nb::object handle_quantifier(nb::handle bound_var, nb::handle body, nb::handle constructor);
    nb::object generate_fresh_variable(nb::handle base_var, nb::handle forbidden);
    nb::object rename_bound_variable(nb::handle formula, nb::handle old_var, nb::handle new_var);

private:
    class ShadowScope;

    explicit Traversal(const Env& env);
    static bool compute_can_detach(const Env& env);
    void settle_leaf_visits();

    nb::object mapping();
    nb::object scope();
    nb::object dispatch(int kind, nb::handle node);
    nb::object call_method(PyObject* name, std::initializer_list<nb::handle> args);
    nb::object call_fresh(nb::handle base_var, nb::handle forbidden);

    const Env& env_;
    nb::handle self_;     // the Python transformer; null when detached
    nb::object mapping_;  // detached: the mapping
    nb::object scope_;    // detached: scope_bound_vars, made on first use
    io::StackLimit stack_limit_;
    bool native_visit_ = true;
    bool native_handler_[kHandlerKinds] = {};
    bool native_handle_quantifier_ = true, native_fresh_ = true, native_rename_ = true;
    bool variable_leaf_ = false, constant_leaf_ = false, application_direct_ = false;
};

// Substitutes `mapping` into `node` as substitute_term / substitute_formula
// do after their sort check: the empty mapping returns `node` itself.
nb::object run_substitution(const Env& env, nb::handle node, nb::handle mapping, bool formula);

// Dispatch kind of a node's type by the traversal base's rule (first class of
// the MRO that has a handler), or -1.
int dispatch_kind(nb::handle node);
int dispatch_kind_of(PyTypeObject* node_type);

}  // namespace veltrin::subst
