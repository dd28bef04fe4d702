// Renaming the variables of a second clause apart from a first one.
//
// When both clauses have free variables, every free variable of the second
// clause gets the id old id + offset, where offset is one more than the largest
// id among the free variables of either clause; sorts and kinds are kept. Only
// ids count, so the new variables differ from every variable of both clauses
// whatever their sorts. Ids are Python integers and are added and compared as
// such, so any integer size works.
//
// Resolution and paramodulation need only the renamed clause. For clauses
// made of the package's own classes, whose free_variables and substitute are
// the package's, with new variables of the package's class, they get it from
// one walk over the atoms instead of the two variable sets: the sets' order
// shows only in the renaming handed back by standardize_clause_variables,
// which those rules drop, and everything the renaming is handed to only
// looks variables up in it. Nothing outside is called then, so the rules may
// also leave the renaming undone when no pair of literals can give anything.
#include "rules.hpp"

namespace veltrin::rules {

namespace {

// The largest `id` among the variables of a non-empty set.
nb::object max_id(nb::handle variables) {
    nb::object best;
    for (const nb::object& v : items_of(variables)) {
        tick();
        nb::object id = nodes::field(v, Role::Variable, nodes::VariableField::id);
        if (!best.is_valid() || io::check(PyObject_RichCompareBool(id.ptr(), best.ptr(), Py_GT)))
            best = std::move(id);
    }
    return best;
}

// The variables of a clause whose literals, atoms and terms are all of the
// package's classes, in the order met (repeats kept), added to `out`; false,
// with `out` partly filled, when some part is not.
// The walk runs no Python code (no signal handlers either), so the terms it
// has still to visit are borrowed; its length is that of the clause.
bool clause_variables(nb::handle clause, VariableList& out) {
    PyObject* literals = nodes::slot(clause, Role::Clause, nodes::ClauseField::literals);
    if (!literals || !PyFrozenSet_CheckExact(literals)) return false;
    io::SmallVector<PyObject*, 32> pending;
    for (PyObject* literal : io::FrozenSetMembers(literals)) {
        PyObject* atom = nodes::slot(literal, Role::Literal, nodes::LiteralField::atom);
        if (!atom) return false;
        if (PyObject* args = nodes::slot(atom, Role::PredicateApp, nodes::PredicateAppField::args)) {
            if (!PyTuple_CheckExact(args)) return false;
            for (Py_ssize_t i = PyTuple_GET_SIZE(args) - 1; i >= 0; --i) pending.push_back(PyTuple_GET_ITEM(args, i));
        } else if (nodes::is_exact(atom, Role::Equality)) {
            PyObject* left = nodes::slot(atom, Role::Equality, nodes::BinaryField::left);
            PyObject* right = nodes::slot(atom, Role::Equality, nodes::BinaryField::right);
            if (!left || !right) return false;
            pending.push_back(right);
            pending.push_back(left);
        } else {
            return false;
        }
        while (!pending.empty()) {
            PyObject* term = pending.back();
            pending.pop_back();
            if (nodes::is_exact(term, Role::Variable)) {
                out.add(term);
            } else if (PyObject* args = nodes::slot(term, Role::FunctionApp, nodes::FunctionAppField::args)) {
                if (!PyTuple_CheckExact(args)) return false;
                for (Py_ssize_t i = PyTuple_GET_SIZE(args) - 1; i >= 0; --i) pending.push_back(PyTuple_GET_ITEM(args, i));
            } else if (!nodes::is_exact(term, Role::Constant)) {
                return false;
            }
        }
    }
    return true;
}

// The largest id among `variables` (non-empty), or an invalid object when
// some id is not a plain int or a variable lacks one.
nb::object largest_plain_id(const VariableList& variables) {
    PyObject* best = nullptr;
    for (PyObject* v : variables) {
        PyObject* id = nodes::slot(v, Role::Variable, nodes::VariableField::id);
        if (!id || !PyLong_CheckExact(id)) return nb::object();
        if (!best || io::check(PyObject_RichCompareBool(id, best, Py_GT))) best = id;
    }
    return nb::borrow(best);
}

// Whether both clauses are of the package's Clause, whose methods and the
// clausifier globals they use are what they were at import, and every class
// a renaming builds is built natively (so that leaving one undone, or
// building it in another order, cannot be seen).
bool package_clauses(nb::handle c1, nb::handle c2) {
    if (!nodes::is_exact(c1, Role::Clause) || !nodes::is_exact(c2, Role::Clause)) return false;
    for (Role role : {Role::Variable, Role::FunctionApp, Role::PredicateApp, Role::Equality, Role::Literal,
                      Role::Clause})
        if (!nodes::handled_natively(role)) return false;
    const State& st = state();
    nb::handle clause_type = reinterpret_cast<PyObject*>(Py_TYPE(c1.ptr()));
    return io::type_lookup(clause_type, names().free_variables) == st.clause_free_variables.ptr() &&
           io::type_lookup(clause_type, names().substitute) == st.clause_substitute.ptr() &&
           clause_globals_still_unchanged();
}

// The module global Variable when it is bound to the package's class
// (borrowed), else nullptr; raises nothing.
PyObject* package_variable_class() {
    PyObject* bound = PyDict_GetItemWithError(state().globals.ptr(), names().Variable);
    if (!bound) PyErr_Clear();
    return bound && bound == nodes::class_of(Role::Variable) ? bound : nullptr;
}

}  // namespace

RenamingApart::RenamingApart(nb::handle c1, nb::handle c2) : c1_(c1), c2_(c2) {
    if (!package_clauses(c1, c2) || !clause_variables(c1, vars1_) || !clause_variables(c2, vars2_)) return;
    if (vars1_.empty() || vars2_.empty()) {
        private_ = true;  // nothing to rename
        return;
    }
    nb::object max1 = largest_plain_id(vars1_);
    nb::object max2 = largest_plain_id(vars2_);
    if (!max1.is_valid() || !max2.is_valid() || !package_variable_class()) return;
    nb::handle larger = io::check(PyObject_RichCompareBool(max2.ptr(), max1.ptr(), Py_GT)) ? max2 : max1;
    nb::object one = io::steal(PyLong_FromLong(1));
    offset_ = io::steal(PyNumber_Add(larger.ptr(), one.ptr()));
    private_ = true;
}

nb::object RenamingApart::renamed() const {
    if (!private_) {
        nb::object standardized = standardize_clause_variables(c1_, c2_);
        return nb::borrow(PyTuple_GET_ITEM(standardized.ptr(), 1));
    }
    if (!offset_.is_valid()) return nb::borrow(c2_);
    nb::handle variable_class = package_variable_class();
    nb::dict renaming;
    for (PyObject* v : vars2_) {
        tick();
        if (io::check(PyDict_Contains(renaming.ptr(), v))) continue;
        using F = nodes::VariableField;
        nb::object new_id = io::steal(PyNumber_Add(nodes::slot(v, Role::Variable, F::id), offset_.ptr()));
        nb::object new_v = nodes::make_with(variable_class, Role::Variable,
                                            {new_id, nodes::field(v, Role::Variable, F::sort),
                                             nodes::field(v, Role::Variable, F::kind)});
        io::check(PyDict_SetItem(renaming.ptr(), v, new_v.ptr()));
    }
    return substitute_clause(c2_, renaming);
}

nb::object standardize_clause_variables(nb::handle c1, nb::handle c2) {
    nb::object c1_vars = clause_free_variables(c1);
    nb::object c2_vars = clause_free_variables(c2);
    nb::object common = io::steal(PyNumber_And(c1_vars.ptr(), c2_vars.ptr()));
    if (!io::truthy(common) && (!io::truthy(c1_vars) || !io::truthy(c2_vars)))
        return nb::make_tuple(c1, c2, nb::dict());

    nb::object max1 = max_id(c1_vars);
    nb::object max2 = max_id(c2_vars);
    nb::handle larger =
        io::check(PyObject_RichCompareBool(max2.ptr(), max1.ptr(), Py_GT)) ? max2 : max1;
    nb::object one = io::steal(PyLong_FromLong(1));
    nb::object offset = io::steal(PyNumber_Add(larger.ptr(), one.ptr()));

    nb::object variable_class = global(names().Variable);
    nb::dict renaming;
    nb::dict var_map;
    for (const nb::object& v : items_of(c2_vars)) {
        tick();
        using F = nodes::VariableField;
        nb::object id = nodes::field(v, Role::Variable, F::id);
        nb::object new_id = io::steal(PyNumber_Add(id.ptr(), offset.ptr()));
        nb::object sort = nodes::field(v, Role::Variable, F::sort);
        nb::object kind = nodes::field(v, Role::Variable, F::kind);
        nb::object new_v = nodes::make_with(variable_class, Role::Variable, {new_id, sort, kind});
        io::check(PyDict_SetItem(renaming.ptr(), v.ptr(), new_v.ptr()));
        io::check(PyDict_SetItem(var_map.ptr(), v.ptr(), new_v.ptr()));
    }
    nb::object c2_std = substitute_clause(c2, renaming);
    return nb::make_tuple(c1, c2_std, var_map);
}

}  // namespace veltrin::rules
