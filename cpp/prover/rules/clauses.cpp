// Access to the outside clause and literal values, and small call helpers.
//
// Clauses are read once per operation: `literals` is iterated a single time
// into a vector of (literal, atom, positive) triples, which the candidate loops
// then index. Clauses are immutable, so every later iteration would yield the
// same literals in the same order. New clauses are built the way Python code
// would build them (sets filled in iteration order, `|` for unions, then
// `frozenset`), so that their literal order is the same as there.
#include "rules.hpp"

namespace veltrin::rules {

nb::object global(PyObject* name) { return io::module_global(state().globals.ptr(), name); }

Py_ssize_t length_of(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

void tick() {
    // Not thread-local: the callers hold the GIL, and a thread-local read in a
    // shared library costs more than the count itself.
    static io::InterruptPoll poll;
    poll.tick();
}

namespace {

// Hands each item of `iterable` to `take`, in iteration order, after
// `reserve` has been told how many there will be where that is known.
template <class Reserve, class Take>
void take_items(nb::handle iterable, Reserve&& reserve, Take&& take) {
    if (PyTuple_CheckExact(iterable.ptr()) || PyList_CheckExact(iterable.ptr())) {
        nb::object seq = nb::borrow(iterable);
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
        reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) take(nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i)));
        return;
    }
    if (PyAnySet_CheckExact(iterable.ptr())) reserve(static_cast<std::size_t>(PySet_GET_SIZE(iterable.ptr())));
    io::for_each_item(iterable, [&](nb::object item) {
        take(std::move(item));
        tick();
    });
}

}  // namespace

std::vector<nb::object> items_of(nb::handle iterable) {
    std::vector<nb::object> out;
    take_items(iterable, [&](std::size_t n) { out.reserve(n); },
               [&](nb::object item) { out.push_back(std::move(item)); });
    return out;
}

namespace {

// What was last verified of the two namespaces checked, the substitution
// module's and the clausifier's, kept while each is unchanged.
struct NamespaceChecks {
    io::DictWatch unification, clause;
    bool watching = false;
};

NamespaceChecks& namespace_checks() {
    static NamespaceChecks* const checks = new NamespaceChecks();  // lives as long as the process
    if (!checks->watching) {
        checks->unification.watch(state().substitutions_namespace.ptr());
        checks->clause.watch(state().clausifier_namespace.ptr());
        checks->watching = true;
    }
    return *checks;
}

// Every (name, value) pair is still bound so in `space`.
bool bound_as(PyObject* space, const std::vector<std::pair<nb::object, nb::object>>& expected) {
    for (const auto& [name, value] : expected) {
        PyObject* now = PyDict_GetItemWithError(space, name.ptr());
        if (!now && PyErr_Occurred()) throw nb::python_error();
        if (!now || now != value.ptr()) return false;
    }
    return true;
}

// Every global the substitution module reads when it unifies is still what
// it was at import (a missing one would raise NameError), and the node
// classes among them are the package's.
bool unification_globals_unchanged() {
    const State& st = state();
    if (!bound_as(st.substitutions_namespace.ptr(), st.unification_globals)) return false;
    const std::pair<PyObject*, Role> classes[] = {
        {names().Variable, Role::Variable}, {names().Constant, Role::Constant},
        {names().FunctionApp, Role::FunctionApp}, {names().PredicateApp, Role::PredicateApp},
        {names().Equality, Role::Equality}};
    for (const auto& [name, role] : classes) {
        PyObject* now = PyDict_GetItemWithError(st.substitutions_namespace.ptr(), name);
        if (!now && PyErr_Occurred()) throw nb::python_error();
        if (!now || now != nodes::class_of(role)) return false;
    }
    return true;
}

bool clause_globals_unchanged() {
    return bound_as(state().clausifier_namespace.ptr(), state().clause_globals);
}

// verify(), asked again only when the namespace may have changed since it
// last said yes.
bool still_unchanged(io::DictWatch& watch, bool (*verify)()) {
    if (watch.unchanged()) return true;
    if (!verify()) return false;
    watch.seen();
    return true;
}

}  // namespace

bool unification_globals_still_unchanged() {
    return still_unchanged(namespace_checks().unification, unification_globals_unchanged);
}

bool clause_globals_still_unchanged() {
    return still_unchanged(namespace_checks().clause, clause_globals_unchanged);
}

namespace {

// Making a UnificationError runs what it ran at import: the same __new__,
// __init__ (with the same code, which finds the builtin super) and
// __setattr__, no descriptor in place of the `message` it sets, and the same
// __init__ reached through super().
bool error_made_as_at_import() {
    const State& st = state();
    nb::handle error = st.own_unification_error;
    PyObject* mro = reinterpret_cast<PyTypeObject*>(error.ptr())->tp_mro;
    if (mro != st.unification_error_mro.ptr() || PyTuple_GET_SIZE(mro) < 2) return false;
    PyObject* init = io::type_lookup(error, names().__init__);
    if (init != st.unification_error_init.ptr() || io::type_lookup(error, names().__new__) != st.unification_error_new.ptr() ||
        io::type_lookup(error, names().__setattr__) != st.unification_error_setattr.ptr() ||
        io::type_lookup(error, names().message) != nullptr ||
        io::type_lookup(PyTuple_GET_ITEM(mro, 1), names().__init__) != st.unification_error_base_init.ptr())
        return false;
    if (!PyFunction_Check(init)) return true;  // a builtin __init__ runs no Python code
    if (PyFunction_GetCode(init) != st.unification_error_init_code.ptr()) return false;
    PyObject* own_super = PyDict_GetItemWithError(PyFunction_GetGlobals(init), names().super);
    if (own_super || PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* builtin_super = builtins ? PyDict_GetItemWithError(builtins, names().super) : nullptr;
    if (!builtin_super) PyErr_Clear();
    return builtin_super == reinterpret_cast<PyObject*>(&PySuper_Type);
}

// Recursion room a failing unification needs beyond the call itself: its
// first steps, calling the error class, its __init__ and what that calls
// (generously: with less, every pair is unified and whatever limit is hit
// shows as it would).
constexpr int kErrorLevels = 8;
constexpr int kErrorFrames = 4;

// Fields of the atom classes, which unification reads by name, read from
// their slots as the rules read them.
bool atom_fields_plain() {
    return nodes::fields_read_from_slots(Role::PredicateApp) && nodes::fields_read_from_slots(Role::Equality);
}

}  // namespace

bool own_unification(nb::handle unify, nb::handle own_unify, nb::handle unification_error) {
    const State& st = state();
    if (!unify.is(own_unify) || !unification_error.is(st.own_unification_error)) return false;
    if (!unification_globals_still_unchanged()) return false;
    // The term classes' ==, hash and constructors are the native ones, so
    // asking == here instead of in unification calls nothing else.
    for (Role role : {Role::Variable, Role::Constant, Role::FunctionApp})
        if (!nodes::handled_natively(role)) return false;
    if (!error_made_as_at_import()) return false;
    return atom_fields_plain();
}

bool unification_room() {
    // Where the room a skipped call would have needed is not to be had,
    // every pair is unified so that the RecursionError comes as before.
    try {
        io::ensure_recursion_headroom(kErrorLevels, "");
    } catch (nb::python_error&) {
        return false;
    }
    return io::python_frames_free(kErrorFrames);
}

namespace {

bool plain_texts_differ(PyObject* a, PyObject* b) {
    return a && b && PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && PyUnicode_Compare(a, b) != 0;
}

bool plain_ints_differ(PyObject* a, PyObject* b) {
    return a && b && PyLong_CheckExact(a) && PyLong_CheckExact(b) &&
           io::check(PyObject_RichCompareBool(a, b, Py_NE)) == 1;
}

bool plain_texts_equal(PyObject* a, PyObject* b) {
    return a && b && PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && PyUnicode_Compare(a, b) == 0;
}

}  // namespace

bool first_step_clash(nb::handle t1, nb::handle t2) {
    const bool constant1 = nodes::is_exact(t1, Role::Constant);
    const bool constant2 = nodes::is_exact(t2, Role::Constant);
    if (!constant1 && !nodes::is_exact(t1, Role::FunctionApp)) return false;
    if (!constant2 && !nodes::is_exact(t2, Role::FunctionApp)) return false;
    using C = nodes::ConstantField;
    using F = nodes::FunctionAppField;
    bool clash;
    if (constant1 != constant2) {
        clash = true;  // a constant and an application
    } else if (constant1) {
        clash = plain_texts_differ(nodes::slot(t1, Role::Constant, C::name), nodes::slot(t2, Role::Constant, C::name));
    } else {
        PyObject* func1 = nodes::slot(t1, Role::FunctionApp, F::func);
        PyObject* func2 = nodes::slot(t2, Role::FunctionApp, F::func);
        clash = plain_texts_differ(func1, func2) ||
                (plain_texts_equal(func1, func2) && plain_ints_differ(nodes::slot(t1, Role::FunctionApp, F::arity),
                                                                     nodes::slot(t2, Role::FunctionApp, F::arity)));
    }
    // Unification compares the two with == before anything else; that answer
    // (native for the package's classes) is asked here in its place.
    return clash && !nodes::equal(t1, t2);
}

namespace {

// Whether unify(t1, t2) binds nothing and succeeds at once: both are
// variables, constants or applications of the package's classes, and they are
// the same object or equal (compared natively).
bool equal_terms(PyObject* t1, PyObject* t2) {
    auto package_term = [](PyObject* t) {
        return nodes::is_exact(t, Role::Variable) || nodes::is_exact(t, Role::Constant) ||
               nodes::is_exact(t, Role::FunctionApp);
    };
    // Not even one object of a caller's class: unification asks it things.
    if (!package_term(t1) || !package_term(t2)) return false;
    return t1 == t2 || nodes::equal(t1, t2);
}

// Whether unifying the pairs (terms1[i], terms2[i]) in order fails: the
// pairs before the first one that is not equal_terms bind nothing, and that
// one fails at its first step.
bool pairs_clash(PyObject* const* terms1, PyObject* const* terms2, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!terms1[i] || !terms2[i]) return false;
        if (first_step_clash(terms1[i], terms2[i])) return true;
        if (!equal_terms(terms1[i], terms2[i])) return false;
    }
    return false;
}

}  // namespace

bool atoms_clash(nb::handle a, nb::handle b) {
    // An equation and a predicate atom: unify_formulas refuses the pair
    // before reading anything of either.
    const bool equation1 = nodes::is_exact(a, Role::Equality), equation2 = nodes::is_exact(b, Role::Equality);
    if (equation1 || equation2) {
        if (!equation1 || !equation2) return nodes::is_exact(equation1 ? b : a, Role::PredicateApp);
        // Two equations: the left sides are unified first, then the right.
        using E = nodes::BinaryField;
        PyObject* sides1[] = {nodes::slot(a, Role::Equality, E::left), nodes::slot(a, Role::Equality, E::right)};
        PyObject* sides2[] = {nodes::slot(b, Role::Equality, E::left), nodes::slot(b, Role::Equality, E::right)};
        return pairs_clash(sides1, sides2, 2);
    }
    using P = nodes::PredicateAppField;
    PyObject* pred1 = nodes::slot(a, Role::PredicateApp, P::pred);
    PyObject* pred2 = nodes::slot(b, Role::PredicateApp, P::pred);
    if (plain_texts_differ(pred1, pred2)) return true;
    if (!plain_texts_equal(pred1, pred2)) return false;
    PyObject* arity1 = nodes::slot(a, Role::PredicateApp, P::arity);
    PyObject* arity2 = nodes::slot(b, Role::PredicateApp, P::arity);
    if (plain_ints_differ(arity1, arity2)) return true;
    if (!arity1 || !arity2 || !PyLong_CheckExact(arity1) || !PyLong_CheckExact(arity2)) return false;
    // Same symbol and arity: the arguments are unified from the first on.
    PyObject* args1 = nodes::slot(a, Role::PredicateApp, P::args);
    PyObject* args2 = nodes::slot(b, Role::PredicateApp, P::args);
    if (!args1 || !args2 || !PyTuple_CheckExact(args1) || !PyTuple_CheckExact(args2) ||
        PyTuple_GET_SIZE(args1) != PyTuple_GET_SIZE(args2))
        return false;
    return pairs_clash(&PyTuple_GET_ITEM(args1, 0), &PyTuple_GET_ITEM(args2, 0), PyTuple_GET_SIZE(args1));
}

nb::object try_unify(nb::handle unify, nb::handle a, nb::handle b, nb::handle unification_error) {
    PyObject* result = io::vectorcall(unify, {a, b});
    if (result) return nb::steal(result);
    if (PyErr_ExceptionMatches(unification_error.ptr())) {
        PyErr_Clear();
        return nb::object();
    }
    throw nb::python_error();
}

nb::object to_list(const std::vector<nb::object>& items) {
    nb::object list = io::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), items[i].inc_ref().ptr());
    return list;
}

nb::object literals_of(nb::handle clause) {
    return nodes::field(clause, Role::Clause, nodes::ClauseField::literals);
}

nb::object clause_free_variables(nb::handle clause) { return nodes::clause_free_variables(clause); }

nb::object substitute_clause(nb::handle clause, nb::handle mapping) {
    return nodes::clause_substitute(clause, mapping);
}

ClauseView view_clause(nb::handle clause) {
    using F = nodes::LiteralField;
    ClauseView view;
    view.clause = nb::borrow(clause);
    nb::object literals = literals_of(clause);
    view.distinct = PyAnySet_Check(literals.ptr());
    // Every literal is taken from the collection before any is read.
    take_items(literals, [&](std::size_t n) { view.literals.reserve(n); },
               [&](nb::object literal) { view.literals.push_back({std::move(literal), {}, {}}); });
    for (LiteralView& literal : view.literals) {
        tick();
        literal.atom = nodes::field(literal.literal, Role::Literal, F::atom);
        literal.positive = nodes::field(literal.literal, Role::Literal, F::positive);
    }
    return view;
}

nb::object literals_except(const ClauseView& clause, nb::handle excluded) {
    nb::object result = io::steal(PySet_New(nullptr));
    for (const LiteralView& lit : clause.literals) {
        tick();
        bool keep = clause.distinct
                        ? lit.literal.ptr() != excluded.ptr()
                        : io::check(PyObject_RichCompareBool(lit.literal.ptr(), excluded.ptr(), Py_NE)) == 1;
        if (keep) io::check(PySet_Add(result.ptr(), lit.literal.ptr()));
    }
    return result;
}

nb::object build_substituted_clause(nb::handle clause_class, nb::handle literal_set,
                                    nb::handle mgu) {
    nb::object frozen = io::steal(PyFrozenSet_New(literal_set.ptr()));
    nb::object clause = nodes::make_with(clause_class, Role::Clause, {frozen}, /*positional=*/true);
    return substitute_clause(clause, mgu);
}

namespace {

// Whether `obj` is of one of the package's term or atom classes.
bool package_node(nb::handle obj) {
    for (Role role : {Role::Variable, Role::Constant, Role::FunctionApp, Role::PredicateApp, Role::Equality})
        if (nodes::is_exact(obj, role)) return true;
    return false;
}

// object.__class__ as classes inherit it (borrowed; the type keeps it).
PyObject* object_class_descriptor() {
    static PyObject* const found =
        io::type_lookup(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)), names().__class__);
    return found;
}

}  // namespace

bool is_instance_of(nb::handle obj, nb::handle cls) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (reinterpret_cast<PyObject*>(type) == cls.ptr()) return true;
    // isinstance would ask a non-instance for its __class__; for these
    // classes that is the type itself, and none of them derives from another.
    if (package_node(obj) && type->tp_getattro == PyObject_GenericGetAttr &&
        io::type_lookup(nb::handle(reinterpret_cast<PyObject*>(type)), names().__class__) ==
            object_class_descriptor()) {
        for (Role role : {Role::Variable, Role::Constant, Role::FunctionApp, Role::PredicateApp, Role::Equality})
            if (cls.ptr() == nodes::class_of(role)) return false;
    }
    return io::is_instance(obj, cls);
}

bool compare_polarity(nb::handle a, nb::handle b, int op) {
    PyObject* x = a.ptr();
    PyObject* y = b.ptr();
    if (PyBool_Check(x) && PyBool_Check(y)) return (x == y) == (op == Py_EQ);
    nb::object result = io::steal(PyObject_RichCompare(x, y, op));
    return io::truthy(result);
}

}  // namespace veltrin::rules
