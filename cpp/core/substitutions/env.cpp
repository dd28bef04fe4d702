// Outside calls of the substitution module, with native equivalents for the
// stand-in functions.
//
// The native walks below reproduce the stand-in `free_variables`,
// `bound_variables`, `sort_of_term` and `is_compatible` exactly (the walks in
// the same order, so the sets they build iterate in the same order too), but
// only on nodes whose type is exactly one of the stand-in's node classes; any
// other node sends the whole question back to the Python function, so the
// answer is always the one the bound function would give. Like the stand-in,
// the walks use an explicit stack, not recursion. Set membership is tested
// the way a Python set does it (identity, then equal hashes and ==).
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

// The children of a stand-in node in field order (binders excluded), as the
// stand-in's walks take them; false for a node that is not a stand-in node.
bool children_of(nb::handle node, std::vector<nb::object>& out) {
    out.clear();
    if (exact(node, state().ast_variable) || exact(node, state().ast_constant)) return true;
    if (exact(node, state().ast_function_app) || exact(node, state().ast_predicate_app)) {
        nb::object items = args_tuple(node, exact(node, state().ast_function_app) ? io::nodes::Role::FunctionApp
                                                                                 : io::nodes::Role::PredicateApp);
        Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) out.push_back(nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)));
        return true;
    }
    if (exact(node, state().ast_not)) {
        out.push_back(io::attr(node, names.operand));
        return true;
    }
    if (exact(node, state().ast_equality) || exact(node, state().ast_and) || exact(node, state().ast_or) ||
        exact(node, state().ast_implies) || exact(node, state().ast_iff)) {
        out.push_back(io::attr(node, names.left));
        out.push_back(io::attr(node, names.right));
        return true;
    }
    if (exact(node, state().ast_forall) || exact(node, state().ast_exists)) {
        out.push_back(io::attr(node, names.body));
        return true;
    }
    return false;
}

// The variable a stand-in quantifier binds, or an invalid object.
nb::object binder_of(nb::handle node) {
    if (!exact(node, state().ast_forall) && !exact(node, state().ast_exists)) return nb::object();
    nb::object variable = io::attr(node, names.variable);
    return io::is_instance(variable, state().ast_variable) ? variable : nb::object();
}

// The stand-in's free-variable walk, step for step: a stack of (node, binders
// above it), children pushed in field order and popped last first, so the
// set receives its members in the same order. False when a node is not a
// stand-in node.
bool collect_free(nb::handle root, nb::handle out) {
    struct Scope {
        nb::object variable;
        int parent;
    };
    std::vector<Scope> scopes;  // binder chains, shared by the stack entries
    std::vector<std::pair<nb::object, int>> pending{{nb::borrow(root), -1}};
    std::vector<nb::object> children, bound;
    while (!pending.empty()) {
        tick();
        auto [node, scope] = std::move(pending.back());
        pending.pop_back();
        if (exact(node, state().ast_variable)) {
            bound.clear();
            for (int s = scope; s >= 0; s = scopes[s].parent) bound.push_back(scopes[s].variable);
            if (!set_contains(bound, node)) io::check(PySet_Add(out.ptr(), node.ptr()));
            continue;
        }
        nb::object variable = binder_of(node);
        if (variable.is_valid()) {
            scopes.push_back({variable, scope});
            scope = static_cast<int>(scopes.size()) - 1;
        }
        if (!children_of(node, children)) return false;
        for (nb::object& child : children) pending.emplace_back(std::move(child), scope);
    }
    return true;
}

// The stand-in's bound-variable walk, step for step (see collect_free).
bool collect_bound(nb::handle root, nb::handle out) {
    std::vector<nb::object> pending{nb::borrow(root)}, children;
    while (!pending.empty()) {
        tick();
        nb::object node = std::move(pending.back());
        pending.pop_back();
        nb::object variable = binder_of(node);
        if (variable.is_valid()) io::check(PySet_Add(out.ptr(), variable.ptr()));
        if (!children_of(node, children)) return false;
        for (nb::object& child : children)
            if (!io::is_instance(child, state().ast_term)) pending.push_back(std::move(child));
    }
    return true;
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
    env.native_free_variables = env.free_variables.is(state().standin_free_variables);
    env.native_bound_variables = env.bound_variables.is(state().standin_bound_variables);
    env.native_is_compatible = env.is_compatible.is(state().standin_is_compatible);
    env.native_sort_of_term = env.sort_of_term.is(state().standin_sort_of_term);
    return env;
}

namespace {

// Whether the module's namespace changed since the last snapshot: a dict
// watcher from 3.12, the dict's version number before (deprecated from 3.12,
// where watchers replace it).
struct NamespaceWatch {
    std::shared_ptr<const Env> snapshot;
#if PY_VERSION_HEX >= 0x030C0000
    int watcher = -1;
    bool changed = true;
#else
    std::uint64_t version = 0;
#endif
};

NamespaceWatch& namespace_watch() {
    static NamespaceWatch* const watch = new NamespaceWatch();  // lives as long as the process
    return *watch;
}

PyObject* module_namespace() { return PyModule_GetDict(state().module.ptr()); }

#if PY_VERSION_HEX >= 0x030C0000
int on_namespace_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    namespace_watch().changed = true;
    return 0;
}
#endif

// True (and the change acknowledged) when the namespace may have changed
// since the last call.
bool namespace_changed() {
    NamespaceWatch& watch = namespace_watch();
#if PY_VERSION_HEX >= 0x030C0000
    if (watch.watcher < 0) return true;  // no watcher to be had: never cache
    bool changed = watch.changed;
    watch.changed = false;
    return changed;
#else
    std::uint64_t version = reinterpret_cast<PyDictObject*>(module_namespace())->ma_version_tag;
    bool changed = !watch.snapshot || version != watch.version;
    watch.version = version;
    return changed;
#endif
}

}  // namespace

void Env::watch_namespace() {
#if PY_VERSION_HEX >= 0x030C0000
    NamespaceWatch& watch = namespace_watch();
    watch.watcher = PyDict_AddWatcher(on_namespace_event);
    if (watch.watcher < 0) {
        PyErr_Clear();  // every watcher slot taken: snapshots are simply not kept
        return;
    }
    io::check(PyDict_Watch(watch.watcher, module_namespace()));
#endif
}

std::shared_ptr<const Env> Env::current() {
    NamespaceWatch& watch = namespace_watch();
    if (namespace_changed() || !watch.snapshot) {
        watch.snapshot.reset();
        watch.snapshot = std::make_shared<const Env>(load());
    }
    return watch.snapshot;
}

PyObject* known_sort(nb::handle term) {
    namespace nodes = io::nodes;
    if (nodes::is_exact(term, nodes::Role::Variable))
        return nodes::slot(term, nodes::Role::Variable, nodes::VariableField::sort);
    if (nodes::is_exact(term, nodes::Role::Constant))
        return nodes::slot(term, nodes::Role::Constant, nodes::ConstantField::sort);
    if (nodes::is_exact(term, nodes::Role::FunctionApp))
        return nodes::slot(term, nodes::Role::FunctionApp, nodes::FunctionAppField::return_sort);
    return nullptr;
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
    if (env.native_free_variables) {
        nb::object out = io::steal(PySet_New(nullptr));
        if (collect_free(node, out)) return out;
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

nb::object args_tuple(nb::handle node, io::nodes::Role role) {
    nb::object args = io::nodes::field(node, role, io::nodes::FunctionAppField::args);
    if (PyTuple_Check(args.ptr())) return args;
    nb::object items = io::steal(PySequence_Fast(args.ptr(), "node arguments must be iterable"));
    return io::steal(PySequence_Tuple(items.ptr()));
}

void tick() {
    // Not thread-local: the callers hold the GIL, and a thread-local read in a
    // shared library costs more than the count itself.
    static io::InterruptPoll poll;
    poll.tick();
}

void assert_instance(nb::handle value, nb::handle cls) {
    if (state().assertions && !io::is_instance(value, cls)) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
}

void raise_unification(const Env& env, nb::handle message) {
    io::raise_with(env.UnificationError, message);
}

void raise_sort_mismatch(const Env& env, nb::handle message, nb::handle expected,
                         nb::handle actual) {
    io::raise_instance(io::call_kw(env.SortMismatchError, {message, expected, actual},
                                   state().kw_sort_error.ptr()));
}

}  // namespace veltrin::subst
