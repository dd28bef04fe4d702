// Renaming the variables of a second clause apart from a first one.
//
// When both clauses have free variables, every free variable of the second
// clause gets the id old id + offset, where offset is one more than the largest
// id among the free variables of either clause; sorts and kinds are kept. Only
// ids count, so the new variables differ from every variable of both clauses
// whatever their sorts. Ids are Python integers and are added and compared as
// such, so any integer size works.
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

}  // namespace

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
