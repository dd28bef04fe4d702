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

std::vector<nb::object> items_of(nb::handle iterable) {
    std::vector<nb::object> out;
    if (PyTuple_CheckExact(iterable.ptr()) || PyList_CheckExact(iterable.ptr())) {
        nb::object seq = nb::borrow(iterable);
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            out.push_back(nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i)));
        return out;
    }
    if (PyAnySet_CheckExact(iterable.ptr())) out.reserve(static_cast<std::size_t>(PySet_GET_SIZE(iterable.ptr())));
    nb::object iterator = io::steal(PyObject_GetIter(iterable.ptr()));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        out.push_back(nb::steal(item));
        tick();
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

bool own_atom_unification(nb::handle unify, nb::handle unification_error) {
    const State& st = state();
    if (!unify.is(st.own_unify_formulas) || !unification_error.is(st.own_unification_error)) return false;
    // The substitution module's globals as unify_formulas reads them (borrowed).
    auto bound = [&](PyObject* name) {
        PyObject* value = PyDict_GetItemWithError(st.substitutions_namespace.ptr(), name);
        if (!value && PyErr_Occurred()) throw nb::python_error();
        return value;
    };
    return bound(names().UnificationError) == st.own_unification_error.ptr() &&
           bound(names().PredicateApp) == nodes::class_of(Role::PredicateApp) &&
           io::type_lookup(st.own_unification_error, names().__init__) == st.unification_error_init.ptr();
}

bool symbols_clash(nb::handle a, nb::handle b) {
    using F = nodes::PredicateAppField;
    PyObject* pred1 = nodes::slot(a, Role::PredicateApp, F::pred);
    PyObject* pred2 = nodes::slot(b, Role::PredicateApp, F::pred);
    PyObject* arity1 = nodes::slot(a, Role::PredicateApp, F::arity);
    PyObject* arity2 = nodes::slot(b, Role::PredicateApp, F::arity);
    if (!pred1 || !pred2 || !arity1 || !arity2 || !PyUnicode_CheckExact(pred1) || !PyUnicode_CheckExact(pred2) ||
        !PyLong_CheckExact(arity1) || !PyLong_CheckExact(arity2))
        return false;
    if (PyUnicode_Compare(pred1, pred2) != 0) return true;
    return io::check(PyObject_RichCompareBool(arity1, arity2, Py_NE)) == 1;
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
    std::vector<nb::object> items = items_of(literals);
    view.literals.reserve(items.size());
    for (nb::object& literal : items) {
        tick();
        nb::object atom = nodes::field(literal, Role::Literal, F::atom);
        nb::object positive = nodes::field(literal, Role::Literal, F::positive);
        view.literals.push_back({std::move(literal), std::move(atom), std::move(positive)});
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

bool compare_polarity(nb::handle a, nb::handle b, int op) {
    PyObject* x = a.ptr();
    PyObject* y = b.ptr();
    if (PyBool_Check(x) && PyBool_Check(y)) return (x == y) == (op == Py_EQ);
    nb::object result = io::steal(PyObject_RichCompare(x, y, op));
    return io::truthy(result);
}

}  // namespace veltrin::rules
