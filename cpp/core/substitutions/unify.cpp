// Robinson unification with occur check and sort checks.
//
// The caller's substitution is copied once into a working dictionary; nested
// steps (the symmetric case, the arguments of function applications) extend
// that same dictionary in order. Since the first failure anywhere ends the
// whole call and discards the working dictionary, this gives exactly the
// dictionary a chain of per-step copies would give, in the same key order.
//
// The working dictionary is kept in solved form: a new binding x := t has all
// earlier bindings applied to t (by substituting the whole working copy into
// it) and is applied to every earlier value.
//
// When the node classes, the sort functions and the traversal are all the
// package's own, nothing outside can observe that upkeep, and it is done
// without a one-entry dictionary per value: a constant stays, a variable is
// replaced only if it is the new one, an application is rebuilt as the
// traversal would rebuild it. The working dictionary's sorts are then checked
// again only while some binding in it is not plainly of the right sort. Dereferencing follows
// variable-to-variable bindings; a caller's substitution whose bindings form
// a cycle is reported as a UnificationError instead of looping.
//
// A unifier that does not exist is the common answer (resolution tries every
// pair of literals), so it is reported by return value: the step that finds
// it sets the UnificationError and returns false, and every caller returns
// at once. Only errors raised by Python code on the way are thrown.
//
// Arguments are paired from tuple snapshots taken before any of them is
// unified. Two applications of the same symbol and arity whose argument
// counts differ (possible only with a caller's own node classes) have no
// unifier, since no substitution makes them equal: a UnificationError, never
// a pairing of the shorter prefix.
#include "unify.hpp"

#include "mapping.hpp"
#include "substitute.hpp"
#include "transformer.hpp"

namespace veltrin::subst {

namespace {

namespace nodes = io::nodes;
using nodes::Role;

class Unifier {
public:
    Unifier(const Env& env, nb::object working)
        : env_(env), subst_(std::move(working)), private_upkeep_(is_private(env)) {}

    // False (with the error set) when the terms have no unifier.
    [[nodiscard]] bool unify(nb::handle t1_in, nb::handle t2_in) {
        io::RecursionGuard guard(stack_limit_, " while unifying");
        tick();
        nb::object t1, t2;
        if (!deref(t1_in, t1) || !deref(t2_in, t2)) return false;
        if (nodes::equal(t1, t2)) return true;
        if (env_.is_variable(t1)) return bind(t1, t2);
        if (env_.is_variable(t2)) return unify(t2, t1);
        if (env_.is_constant(t1) && env_.is_constant(t2)) return constants(t1, t2);
        if (env_.is_function_app(t1) && env_.is_function_app(t2)) return applications(t1, t2);
        nb::handle type1 = reinterpret_cast<PyObject*>(Py_TYPE(t1.ptr()));
        nb::handle type2 = reinterpret_cast<PyObject*>(Py_TYPE(t2.ptr()));
        return fail(io::format("Cannot unify incompatible term structures: %S and %S",
                         io::attr(type1, names.__name__).ptr(), io::attr(type2, names.__name__).ptr()));
    }

    // The unifier, or an invalid object with the error set after a failure.
    nb::object result(bool unified) { return unified ? subst_ : nb::object(); }

private:
    bool fail(nb::handle message) {
        set_unification_error(env_, message);
        return false;
    }

    bool deref(nb::handle term, nb::object& out) {
        nb::object t = nb::borrow(term);
        Py_ssize_t steps = 0, limit = PyDict_GET_SIZE(subst_.ptr());
        while (env_.is_variable(t)) {
            nb::object next = map_get(subst_, t);
            if (!next.is_valid()) break;
            tick();
            if (++steps > limit) {
                return fail(io::format("Cyclic variable bindings in substitution: following v%S never ends",
                                 io::attr(term, names.id).ptr()));
            }
            t = next;
        }
        out = std::move(t);
        return true;
    }

    // The working substitution applied to `term`, as substitute_term does.
    nb::object apply_working(nb::handle term) {
        if (!(private_upkeep_ && all_plain_)) {
            bool plain = validate_mapping_sorts(env_, subst_);
            all_plain_ = private_upkeep_ && plain;
        }
        return run_substitution(env_, term, subst_, false);
    }

    bool bind(nb::handle var, nb::handle other) {
        nb::object t2 = apply_working(other);
        nb::object var_id = nodes::field(var, Role::Variable, nodes::VariableField::id);
        if (occurs_in(env_, var, t2))
            return fail(io::format("Occur-check failed: variable v%S occurs in %S", var_id.ptr(), t2.ptr()));
        nb::object t2_sort = sort_of(env_, t2);
        nb::object var_sort = nodes::field(var, Role::Variable, nodes::VariableField::sort);
        if (!(private_upkeep_ && plain_binding(env_, var, t2)) && !compatible(env_, var_sort, t2_sort)) {
            set_sort_mismatch_error(env_,
                                    io::format("Sort mismatch unifying v%S (%S) with term (%S)", var_id.ptr(),
                                         var_sort.ptr(), t2_sort.ptr()),
                                    var_sort, t2_sort);
            return false;
        }
        io::check(PyDict_SetItem(subst_.ptr(), var.ptr(), t2.ptr()));
        if (private_upkeep_ && nodes::is_exact(var, Role::Variable)) {
            rewrite_values_privately(var, t2);
            return true;
        }
        // Keep the solved form: apply the new binding to every other value.
        // With the stand-in's (pure) sort functions the sort check of the
        // one-entry mapping is the one just passed, so it is not repeated.
        const bool recheck = !env_.native_sorts();
        nb::object snapshot = io::steal(PyDict_Items(subst_.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.ptr()); ++i) {
            tick();
            PyObject* item = PyList_GET_ITEM(snapshot.ptr(), i);
            nb::handle key = PyTuple_GET_ITEM(item, 0), value = PyTuple_GET_ITEM(item, 1);
            if (is_new_variable(key, var)) continue;
            nb::object one_entry = io::steal(PyDict_New());
            io::check(PyDict_SetItem(one_entry.ptr(), var.ptr(), t2.ptr()));
            nb::object rewritten = recheck ? substitute(env_, value, one_entry, false)
                                           : run_substitution(env_, value, one_entry, false);
            io::check(PyDict_SetItem(subst_.ptr(), key.ptr(), rewritten.ptr()));
        }
        return true;
    }

    // The upkeep above when nobody can watch it. Entries are rewritten in
    // place, in order; only an application's rebuilding makes new objects.
    void rewrite_values_privately(nb::handle var, nb::handle t2) {
        all_plain_ = all_plain_ && plain_binding(env_, var, t2);
        if (open_keys_valid_ && is_package_term(t2)) return rewrite_open_values(var, t2);
        // Every binding, in order, listing on the way those a later binding
        // may have to rewrite.
        open_keys_.clear();
        bool trackable = is_package_term(t2);
        nb::object one_entry;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(subst_.ptr(), &pos, &key, &value)) {
            tick();
            const bool exact_key = nodes::is_exact(key, Role::Variable);
            trackable = trackable && exact_key;
            if (exact_key && key == var.ptr()) continue;
            // Bindings to constants stay, and need no reference counting.
            if (exact_key && nodes::is_exact(value, Role::Constant) && stays_itself(value)) continue;
            nb::object owned_key = nb::borrow(key), owned_value = nb::borrow(value);
            if (!exact_key && is_new_variable(owned_key, var)) continue;
            nb::object rewritten = rewritten_value(owned_key, owned_value, var, t2, one_entry);
            if (rewritten.is_valid()) {
                io::check(PyDict_SetItem(subst_.ptr(), key, rewritten.ptr()));
                owned_value = rewritten;
            }
            trackable = trackable && is_package_term(owned_value);
            if (trackable && !nodes::is_exact(owned_value, Role::Constant)) open_keys_.push_back(owned_key);
        }
        if (trackable && !nodes::is_exact(t2, Role::Constant)) open_keys_.push_back(nb::borrow(var));
        open_keys_valid_ = trackable;
    }

    // What the binding key := value becomes once var := t2 is applied to it,
    // or an invalid object when it stays as it is. `one_entry` is the
    // mapping {var: t2}, made on first need.
    nb::object rewritten_value(nb::handle key, nb::handle value, nb::handle var, nb::handle t2,
                               nb::object& one_entry) {
        if (nodes::is_exact(value, Role::Constant) && stays_itself(value)) return nb::object();
        if (nodes::is_exact(value, Role::Variable) && dispatch_kind(value) == kVariable) {
            if (!nodes::equal(value, var)) return nb::object();
            all_plain_ = all_plain_ && plain_binding(env_, key, t2);
            return nb::borrow(t2);
        }
        if (!one_entry.is_valid()) {
            one_entry = io::steal(PyDict_New());
            io::check(PyDict_SetItem(one_entry.ptr(), var.ptr(), t2.ptr()));
        }
        nb::object rewritten = run_substitution(env_, value, one_entry, false);
        // An application of the package keeps its return sort.
        if (!nodes::is_exact(value, Role::FunctionApp)) all_plain_ = false;
        return rewritten;
    }

    static bool is_package_term(nb::handle term) {
        return nodes::is_exact(term, Role::Variable) || nodes::is_exact(term, Role::Constant) ||
               nodes::is_exact(term, Role::FunctionApp);
    }

    // The upkeep over the listed bindings only (all of the package's
    // classes); then `var` joins the list unless bound to a constant.
    void rewrite_open_values(nb::handle var, nb::handle t2) {
        nb::object one_entry;
        std::size_t kept = 0;
        bool still_package_terms = true;
        for (std::size_t i = 0; i < open_keys_.size(); ++i) {
            tick();
            nb::object key = std::move(open_keys_[i]);
            nb::object value = nb::borrow(PyDict_GetItemWithError(subst_.ptr(), key.ptr()));
            if (!value.is_valid()) {
                if (PyErr_Occurred()) throw nb::python_error();
                continue;  // not a binding any more
            }
            nb::object rewritten = rewritten_value(key, value, var, t2, one_entry);
            if (rewritten.is_valid()) {
                io::check(PyDict_SetItem(subst_.ptr(), key.ptr(), rewritten.ptr()));
                value = rewritten;
            }
            still_package_terms = still_package_terms && is_package_term(value);
            if (!nodes::is_exact(value, Role::Constant)) open_keys_[kept++] = std::move(key);
        }
        open_keys_.resize(kept);
        if (!nodes::is_exact(t2, Role::Constant)) open_keys_.push_back(nb::borrow(var));
        open_keys_valid_ = still_package_terms;  // otherwise every binding is visited from now on
    }

    // Whether the traversal gives back a constant of the package as it is
    // (its dispatch kind is the constant's).
    static bool stays_itself(nb::handle constant) { return dispatch_kind(constant) == kConstant; }

    // Whether `key` is the variable just bound, asked with != as Python code
    // would ask it. (For a key of the package's class it is enough to compare
    // identities: the new variable was not a key before, since deref found it
    // unbound, so the only such key equal to it is itself.)
    static bool is_new_variable(nb::handle key, nb::handle var) {
        return !io::check(PyObject_RichCompareBool(key.ptr(), var.ptr(), Py_NE));
    }

    bool constants(nb::handle t1, nb::handle t2) {
        nb::object name1 = nodes::field(t1, Role::Constant, nodes::ConstantField::name),
                   name2 = nodes::field(t2, Role::Constant, nodes::ConstantField::name);
        if (io::check(PyObject_RichCompareBool(name1.ptr(), name2.ptr(), Py_NE)))
            return fail(io::format("Constant mismatch: '%S' vs '%S'", name1.ptr(), name2.ptr()));
        nb::object sort1 = nodes::field(t1, Role::Constant, nodes::ConstantField::sort),
                   sort2 = nodes::field(t2, Role::Constant, nodes::ConstantField::sort);
        if (!compatible(env_, sort1, sort2)) {
            set_sort_mismatch_error(env_,
                                    io::format("Sort mismatch unifying constant '%S' (%S) with (%S)",
                                         name1.ptr(), sort1.ptr(), sort2.ptr()),
                                    sort1, sort2);
            return false;
        }
        return true;
    }

    bool applications(nb::handle t1, nb::handle t2) {
        using F = nodes::FunctionAppField;
        nb::object func1 = nodes::field(t1, Role::FunctionApp, F::func),
                   func2 = nodes::field(t2, Role::FunctionApp, F::func);
        nb::object arity1 = nodes::field(t1, Role::FunctionApp, F::arity),
                   arity2 = nodes::field(t2, Role::FunctionApp, F::arity);
        if (io::check(PyObject_RichCompareBool(func1.ptr(), func2.ptr(), Py_NE)) ||
            io::check(PyObject_RichCompareBool(arity1.ptr(), arity2.ptr(), Py_NE))) {
            return fail(io::format("Function symbol/arity mismatch: '%S/%S' vs '%S/%S'", func1.ptr(),
                             arity1.ptr(), func2.ptr(), arity2.ptr()));
        }
        nb::object sort1 = nodes::field(t1, Role::FunctionApp, F::return_sort),
                   sort2 = nodes::field(t2, Role::FunctionApp, F::return_sort);
        if (!compatible(env_, sort1, sort2)) {
            set_sort_mismatch_error(env_,
                                    io::format("Return sort mismatch in function unification: %S vs %S",
                                         sort1.ptr(), sort2.ptr()),
                                    sort1, sort2);
            return false;
        }
        nb::object args1 = args_tuple(t1), args2 = args_tuple(t2);
        if (PyTuple_GET_SIZE(args1.ptr()) != PyTuple_GET_SIZE(args2.ptr())) {
            return fail(io::format("Function argument count mismatch: "
                             "'%S/%S' with %zd arguments vs '%S/%S' with %zd arguments",
                             func1.ptr(), arity1.ptr(), PyTuple_GET_SIZE(args1.ptr()), func2.ptr(),
                             arity2.ptr(), PyTuple_GET_SIZE(args2.ptr())));
        }
        return unify_arguments(args1, args2);
    }

public:
    // Unifies two argument tuples of equal length position by position, left
    // to right, each pair extending the working substitution.
    [[nodiscard]] bool unify_arguments(nb::handle args1, nb::handle args2) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args1.ptr()); ++i)
            if (!unify(PyTuple_GET_ITEM(args1.ptr(), i), PyTuple_GET_ITEM(args2.ptr(), i))) return false;
        return true;
    }

private:
    const Env& env_;
    nb::object subst_;
    const bool private_upkeep_;
    // Every binding in subst_ is plain (see validate_mapping_sorts); only
    // tracked while the upkeep is private.
    bool all_plain_ = false;
    // Keys whose bindings the private upkeep may have to rewrite, while
    // open_keys_valid_ (every key and value of the package's classes).
    std::vector<nb::object> open_keys_;
    bool open_keys_valid_ = false;
    io::StackLimit stack_limit_;
};

nb::object working_copy(nb::handle subst) {
    if (!subst.is_valid() || subst.is_none()) return io::steal(PyDict_New());
    if (PyDict_Check(subst.ptr())) return io::steal(PyDict_Copy(subst.ptr()));
    return io::call(reinterpret_cast<PyObject*>(&PyDict_Type), {subst});
}

}  // namespace

nb::object unify_terms(const Env& env, nb::handle t1, nb::handle t2, nb::handle subst) {
    Unifier unifier(env, working_copy(subst));
    return unifier.result(unifier.unify(t1, t2));
}

namespace {

nb::object no_unifier(const Env& env, nb::handle message) {
    set_unification_error(env, message);
    return nb::object();
}

}  // namespace

nb::object unify_formulas(const Env& env, nb::handle f1, nb::handle f2) {
    if (io::is_instance(f1, env.PredicateApp) && io::is_instance(f2, env.PredicateApp)) {
        nb::object pred1 = io::attr(f1, names.pred), pred2 = io::attr(f2, names.pred);
        nb::object arity1 = io::attr(f1, names.arity), arity2 = io::attr(f2, names.arity);
        if (io::check(PyObject_RichCompareBool(pred1.ptr(), pred2.ptr(), Py_NE)) ||
            io::check(PyObject_RichCompareBool(arity1.ptr(), arity2.ptr(), Py_NE))) {
            return no_unifier(env, io::format("Predicate symbol/arity mismatch: '%S/%S' vs '%S/%S'",
                                              pred1.ptr(), arity1.ptr(), pred2.ptr(), arity2.ptr()));
        }
        nb::object args1 = args_tuple(f1, io::nodes::Role::PredicateApp), args2 = args_tuple(f2, io::nodes::Role::PredicateApp);
        if (PyTuple_GET_SIZE(args1.ptr()) != PyTuple_GET_SIZE(args2.ptr())) {
            return no_unifier(env, io::format("Predicate argument count mismatch: "
                                              "'%S/%S' with %zd arguments vs '%S/%S' with %zd arguments",
                                              pred1.ptr(), arity1.ptr(), PyTuple_GET_SIZE(args1.ptr()),
                                              pred2.ptr(), arity2.ptr(), PyTuple_GET_SIZE(args2.ptr())));
        }
        Unifier unifier(env, io::steal(PyDict_New()));
        return unifier.result(unifier.unify_arguments(args1, args2));
    }
    if (io::is_instance(f1, env.Equality) && io::is_instance(f2, env.Equality)) {
        Unifier unifier(env, io::steal(PyDict_New()));
        if (!unifier.unify(io::attr(f1, names.left), io::attr(f2, names.left))) return nb::object();
        return unifier.result(unifier.unify(io::attr(f1, names.right), io::attr(f2, names.right)));
    }
    return no_unifier(env, io::text("Unification is strictly restricted to first-order atomic formulas."));
}

}  // namespace veltrin::subst
