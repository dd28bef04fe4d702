// Outside calls of the substitution module, with native equivalents for the
// stand-in functions.
//
// The native walks below reproduce the stand-in `free_variables`,
// `bound_variables`, `sort_of_term` and `is_compatible` exactly, but only on
// nodes whose type is exactly one of the stand-in's node classes; any other
// node sends the whole question back to the Python function, so the answer is
// always the one the bound function would give. Set membership is tested the
// way a Python set does it (identity, then equal hashes and ==).
#include "env.hpp"

#include <vector>

namespace veltrin::subst {

Names names;
ModuleState& state = *new ModuleState();

namespace {

nb::object global(PyObject* name) {
    PyObject* dict = PyModule_GetDict(state.module.ptr());  // borrowed
    PyObject* value = PyDict_GetItemWithError(dict, name);  // borrowed
    if (!value) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw nb::python_error();
    }
    return nb::borrow(value);
}

bool exact(nb::handle node, const nb::object& cls) {
    return reinterpret_cast<PyObject*>(Py_TYPE(node.ptr())) == cls.ptr();
}

// Python-set membership of `needle` among `candidates`.
bool set_contains(const std::vector<nb::object>& candidates, nb::handle needle) {
    if (candidates.empty()) return false;
    Py_hash_t wanted = PyObject_Hash(needle.ptr());
    if (wanted == -1) throw nb::python_error();
    for (const nb::object& candidate : candidates) {
        if (candidate.ptr() == needle.ptr()) return true;
        Py_hash_t h = PyObject_Hash(candidate.ptr());
        if (h == -1) throw nb::python_error();
        if (h == wanted && io::equal(candidate, needle)) return true;
    }
    return false;
}

nb::object sequence(nb::handle seq) {
    return io::steal(PySequence_Fast(seq.ptr(), "node arguments must be iterable"));
}

// Native free-variable walk; false when a node is not a stand-in node.
bool collect_free(nb::handle node, std::vector<nb::object>& bound, nb::handle out) {
    io::RecursionGuard guard;
    if (exact(node, state.ast_variable)) {
        if (!set_contains(bound, node)) io::check(PySet_Add(out.ptr(), node.ptr()));
        return true;
    }
    if (exact(node, state.ast_constant)) return true;
    if (exact(node, state.ast_function_app) || exact(node, state.ast_predicate_app)) {
        nb::object items = sequence(io::attr(node, names.args));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object child = nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), i));
            if (!collect_free(child, bound, out)) return false;
        }
        return true;
    }
    if (exact(node, state.ast_not)) return collect_free(io::attr(node, names.operand), bound, out);
    if (exact(node, state.ast_equality) || exact(node, state.ast_and) || exact(node, state.ast_or) ||
        exact(node, state.ast_implies) || exact(node, state.ast_iff)) {
        return collect_free(io::attr(node, names.left), bound, out) &&
               collect_free(io::attr(node, names.right), bound, out);
    }
    if (exact(node, state.ast_forall) || exact(node, state.ast_exists)) {
        nb::object variable = io::attr(node, names.variable);
        bool binds = io::is_instance(variable, state.ast_variable);
        if (binds) bound.push_back(variable);
        bool known = collect_free(io::attr(node, names.body), bound, out);
        if (binds) bound.pop_back();
        return known;
    }
    return false;
}

// Native bound-variable walk; false when a node is not a stand-in node.
bool collect_bound(nb::handle node, nb::handle out) {
    io::RecursionGuard guard;
    auto visit_non_terms = [&](nb::handle child) {
        return io::is_instance(child, state.ast_term) || collect_bound(child, out);
    };
    if (exact(node, state.ast_variable) || exact(node, state.ast_constant)) return true;
    if (exact(node, state.ast_function_app) || exact(node, state.ast_predicate_app)) {
        nb::object items = sequence(io::attr(node, names.args));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!visit_non_terms(PySequence_Fast_GET_ITEM(items.ptr(), i))) return false;
        }
        return true;
    }
    if (exact(node, state.ast_not)) return visit_non_terms(io::attr(node, names.operand));
    if (exact(node, state.ast_equality) || exact(node, state.ast_and) || exact(node, state.ast_or) ||
        exact(node, state.ast_implies) || exact(node, state.ast_iff)) {
        return visit_non_terms(io::attr(node, names.left)) &&
               visit_non_terms(io::attr(node, names.right));
    }
    if (exact(node, state.ast_forall) || exact(node, state.ast_exists)) {
        nb::object variable = io::attr(node, names.variable);
        if (io::is_instance(variable, state.ast_variable))
            io::check(PySet_Add(out.ptr(), variable.ptr()));
        return visit_non_terms(io::attr(node, names.body));
    }
    return false;
}

// Native occur check on a term; -1 when a node is not a stand-in term.
int term_contains(nb::handle term, nb::handle var, Py_hash_t var_hash) {
    io::RecursionGuard guard;
    if (exact(term, state.ast_variable)) {
        if (term.ptr() == var.ptr()) return 1;
        Py_hash_t h = PyObject_Hash(term.ptr());
        if (h == -1) throw nb::python_error();
        return h == var_hash && io::equal(term, var) ? 1 : 0;
    }
    if (exact(term, state.ast_constant)) return 0;
    if (exact(term, state.ast_function_app)) {
        nb::object items = sequence(io::attr(term, names.args));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            int found = term_contains(PySequence_Fast_GET_ITEM(items.ptr(), i), var, var_hash);
            if (found != 0) return found;
        }
        return 0;
    }
    return -1;
}

}  // namespace

Env Env::load() {
    Env env;
    env.Term = global(names.Term);
    env.Variable = global(names.Variable);
    env.Constant = global(names.Constant);
    env.FunctionApp = global(names.FunctionApp);
    env.Formula = global(names.Formula);
    env.PredicateApp = global(names.PredicateApp);
    env.Equality = global(names.Equality);
    env.Forall = global(names.Forall);
    env.Exists = global(names.Exists);
    env.free_variables = global(names.free_variables);
    env.bound_variables = global(names.bound_variables);
    env.is_compatible = global(names.is_compatible);
    env.sort_of_term = global(names.sort_of_term);
    env.UnificationError = global(names.UnificationError);
    env.SortMismatchError = global(names.SortMismatchError);
    env.SubstitutionTransformer = global(names.SubstitutionTransformer);
    env.native_free_variables = env.free_variables.is(state.standin_free_variables);
    env.native_bound_variables = env.bound_variables.is(state.standin_bound_variables);
    env.native_is_compatible = env.is_compatible.is(state.standin_is_compatible);
    env.native_sort_of_term = env.sort_of_term.is(state.standin_sort_of_term);
    return env;
}

nb::object sort_of(const Env& env, nb::handle term) {
    if (env.native_sort_of_term) {
        if (io::is_instance(term, state.ast_variable) || io::is_instance(term, state.ast_constant))
            return io::attr(term, names.sort);
        if (io::is_instance(term, state.ast_function_app)) return io::attr(term, names.return_sort);
    }
    return env.sort_of_term(term);
}

bool compatible(const Env& env, nb::handle expected, nb::handle actual) {
    if (!env.native_is_compatible) return io::truthy(env.is_compatible(expected, actual));
    nb::object sort = nb::borrow(actual);
    while (!sort.is_none()) {
        if (io::equal(sort, expected)) return true;
        sort = io::optional_attr(sort, names.parent);
    }
    return false;
}

nb::object free_variables(const Env& env, nb::handle node) {
    if (env.native_free_variables) {
        nb::object out = io::steal(PySet_New(nullptr));
        std::vector<nb::object> bound;
        if (collect_free(node, bound, out)) return out;
    }
    return env.free_variables(node);
}

nb::object bound_variables(const Env& env, nb::handle node) {
    if (env.native_bound_variables) {
        nb::object out = io::steal(PySet_New(nullptr));
        if (collect_bound(node, out)) return out;
    }
    return env.bound_variables(node);
}

bool occurs_in(const Env& env, nb::handle var, nb::handle term) {
    if (env.native_free_variables) {
        Py_hash_t var_hash = PyObject_Hash(var.ptr());
        if (var_hash == -1) throw nb::python_error();
        int found = term_contains(term, var, var_hash);
        if (found >= 0) return found == 1;
    }
    nb::object vars = free_variables(env, term);
    return io::check(PySequence_Contains(vars.ptr(), var.ptr())) == 1;
}

void assert_instance(nb::handle value, nb::handle cls) {
    if (state.assertions && !io::is_instance(value, cls)) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
}

void raise_unification(const Env& env, nb::handle message) {
    io::raise_with(env.UnificationError, message);
}

void raise_sort_mismatch(const Env& env, nb::handle message, nb::handle expected,
                         nb::handle actual) {
    PyObject* args[] = {message.ptr(), expected.ptr(), actual.ptr()};
    nb::object error = io::steal(PyObject_Vectorcall(env.SortMismatchError.ptr(), args, 1,
                                                     state.kw_sort_error.ptr()));
    PyErr_SetObject(env.SortMismatchError.ptr(), error.ptr());
    throw nb::python_error();
}

}  // namespace veltrin::subst
