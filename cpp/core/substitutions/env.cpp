// Outside calls of the substitution module, with native equivalents for the
// stand-in functions.
//
// Where a global is still the stand-in's function, the answer comes from
// native code that gives exactly what the function gives: the free- and
// bound-variable walks of the node library (which hand any node they do not
// know to the Python originals), and below the sort functions and the occur
// check on terms of the package's classes. Any other node sends the question
// to the bound function. The walks use an explicit stack, not recursion.
#include "env.hpp"

#include <vector>

namespace veltrin::subst {

Names names;

namespace {

nb::object global(PyObject* name) {
    return io::module_global(PyModule_GetDict(state().module.ptr()), name);
}

bool exact(nb::handle node, const nb::object& cls) {
    return reinterpret_cast<PyObject*>(Py_TYPE(node.ptr())) == cls.ptr();
}

// Native occur check on a term, without recursion; -1 when a node is not a
// stand-in term.
int term_contains(nb::handle root, nb::handle var, Py_hash_t var_hash) {
    std::vector<nb::object> pending{nb::borrow(root)};
    while (!pending.empty()) {
        tick();
        nb::object term = std::move(pending.back());
        pending.pop_back();
        if (exact(term, state().ast_variable)) {
            if (term.ptr() == var.ptr()) return 1;
            Py_hash_t h = PyObject_Hash(term.ptr());
            if (h == -1) throw nb::python_error();
            if (h == var_hash && io::equal(term, var)) return 1;
        } else if (exact(term, state().ast_function_app)) {
            nb::object items = args_tuple(term);
            for (Py_ssize_t i = PyTuple_GET_SIZE(items.ptr()) - 1; i >= 0; --i)
                pending.push_back(nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)));
        } else if (!exact(term, state().ast_constant)) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

Env Env::load() {
    static std::uint64_t loaded = 0;
    Env env;
    env.generation = ++loaded;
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
    env.native_free_variables = env.free_variables.is(state().standin_free_variables);
    env.native_bound_variables = env.bound_variables.is(state().standin_bound_variables);
    env.native_is_compatible = env.is_compatible.is(state().standin_is_compatible);
    env.native_sort_of_term = env.sort_of_term.is(state().standin_sort_of_term);
    return env;
}

namespace {

// The snapshot of the module's globals, kept while the namespace is unchanged.
struct Snapshot {
    std::shared_ptr<const Env> env;
    io::DictWatch namespace_watch;
};

Snapshot& snapshot() {
    static Snapshot* const kept = new Snapshot();  // lives as long as the process
    return *kept;
}

}  // namespace

void Env::watch_namespace() { snapshot().namespace_watch.watch(PyModule_GetDict(state().module.ptr())); }

std::shared_ptr<const Env> Env::current() {
    Snapshot& kept = snapshot();
    if (!kept.env || !kept.namespace_watch.unchanged()) {
        kept.env.reset();
        kept.env = std::make_shared<const Env>(load());
        kept.namespace_watch.seen();
    }
    return kept.env;
}

nb::object sort_of(const Env& env, nb::handle term) {
    if (env.native_sort_of_term) {
        if (PyObject* sort = known_sort(term)) return nb::borrow(sort);
        if (io::is_instance(term, state().ast_variable) || io::is_instance(term, state().ast_constant))
            return io::attr(term, names.sort);
        if (io::is_instance(term, state().ast_function_app)) return io::attr(term, names.return_sort);
    }
    return env.sort_of_term(term);
}

bool compatible(const Env& env, nb::handle expected, nb::handle actual) {
    if (!env.native_is_compatible) return io::truthy(env.is_compatible(expected, actual));
    nb::object sort = nb::borrow(actual);
    while (!sort.is_none()) {
        tick();
        if (io::equal(sort, expected)) return true;
        sort = io::optional_attr(sort, names.parent);
    }
    return false;
}

nb::object free_variables(const Env& env, nb::handle node) {
    return env.native_free_variables ? io::nodes::free_variables(node) : env.free_variables(node);
}

nb::object bound_variables(const Env& env, nb::handle node) {
    return env.native_bound_variables ? io::nodes::bound_variables(node) : env.bound_variables(node);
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

nb::object args_tuple(nb::handle node, io::nodes::Role role) {
    if (PyObject* slot = io::nodes::slot(node, role, io::nodes::FunctionAppField::args))
        if (PyTuple_CheckExact(slot)) return nb::borrow(slot);
    nb::object args = io::nodes::field(node, role, io::nodes::FunctionAppField::args);
    if (PyTuple_Check(args.ptr())) return args;
    nb::object items = io::steal(PySequence_Fast(args.ptr(), "node arguments must be iterable"));
    return io::steal(PySequence_Tuple(items.ptr()));
}

void assert_instance(nb::handle value, nb::handle cls) {
    if (state().assertions && !io::is_instance(value, cls)) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
}

namespace {

// Sets `instance` as the pending error (a TypeError if it is no exception).
void set_error_instance(PyObject* instance) {
    if (PyExceptionInstance_Check(instance))
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance)), instance);
    else
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
}

// Sets `cls(*args)` (the last len(kwnames) arguments by name) as the pending
// error, or the error its construction raised.
void set_error_made_by(nb::handle cls, std::initializer_list<nb::handle> args, PyObject* kwnames = nullptr) {
    nb::object instance = nb::steal(io::vectorcall(cls, args, kwnames));
    if (instance.is_valid()) set_error_instance(instance.ptr());
}

}  // namespace

void set_unification_error(const Env& env, nb::handle message) {
    set_error_made_by(env.UnificationError, {message});
}

void set_sort_mismatch_error(const Env& env, nb::handle message, nb::handle expected, nb::handle actual) {
    set_error_made_by(env.SortMismatchError, {message, expected, actual}, state().kw_sort_error.ptr());
}

void raise_unification(const Env& env, nb::handle message) {
    set_unification_error(env, message);
    throw nb::python_error();
}

void raise_sort_mismatch(const Env& env, nb::handle message, nb::handle expected,
                         nb::handle actual) {
    set_sort_mismatch_error(env, message, expected, actual);
    throw nb::python_error();
}

}  // namespace veltrin::subst
