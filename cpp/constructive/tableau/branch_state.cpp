// `_BranchState`: the state of one tableau branch as Python containers.
//
// A branch holds its worlds (a list in creation order), the accessibility
// relation (world -> set of worlds reached, reflexive), and the formulas
// signed true and false per world (world -> set), plus the set of rule
// signatures already applied. The insertion operations keep the relation
// reflexive and transitive for the way the rule engine extends it (a new
// target that reaches only itself) and make true formulas persist along the
// relation; false formulas stay at their world. Worlds and formulas are
// shared, hashable values; every container belongs to its state. Errors from
// hashing or comparing worlds and formulas propagate unchanged.
#include "tableau.hpp"

namespace veltrin::tableau {

namespace {

nb::object field(nb::handle self, PyObject* name) { return io::attr(self, name); }

// mapping[key] (new reference).
nb::object item(nb::handle mapping, nb::handle key) {
    return io::steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

bool contains(nb::handle container, nb::handle value) {
    return io::check(PySequence_Contains(container.ptr(), value.ptr())) == 1;
}

// A new mapping with the same keys in order and a new set per key.
nb::object copy_set_mapping(nb::handle mapping) {
    nb::object out = io::steal(PyDict_New());
    nb::object pairs = call_method(mapping, names.items, {});
    nb::object iterator = io::steal(PyObject_GetIter(pairs.ptr()));
    while (PyObject* raw_pair = PyIter_Next(iterator.ptr())) {
        nb::object pair = nb::steal(raw_pair);
        std::vector<nb::object> kv = unpack(pair, 2);
        nb::object members = io::steal(PySet_New(kv[1].ptr()));
        io::check(PyObject_SetItem(out.ptr(), kv[0].ptr(), members.ptr()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// mapping[key] = factory() unless key is present.
void ensure_entry(nb::handle mapping, nb::handle key, nb::handle initial_member) {
    if (contains(mapping, key)) return;
    nb::object fresh = io::steal(PySet_New(nullptr));
    if (initial_member.is_valid()) set_add(fresh, initial_member);
    io::check(PyObject_SetItem(mapping.ptr(), key.ptr(), fresh.ptr()));
}

}  // namespace

nb::object branch_copy(nb::handle state) {
    nb::object worlds = io::steal(PySequence_List(field(state, names.worlds).ptr()));
    nb::object relations = copy_set_mapping(field(state, names.relations));
    nb::object t_formulas = copy_set_mapping(field(state, names.t_formulas));
    nb::object f_formulas = copy_set_mapping(field(state, names.f_formulas));
    nb::object applied = io::steal(PySet_New(field(state, names.applied_rules).ptr()));
    return call_kw(tableau::state().branch_state_class,
                   {worlds, relations, t_formulas, f_formulas, applied},
                   tableau::state().kw.branch_state.ptr());
}

nb::object branch_add_world(nb::handle state, nb::handle w) {
    nb::object worlds = field(state, names.worlds);
    if (!contains(worlds, w)) append_to(worlds, w);
    ensure_entry(field(state, names.relations), w, w);
    ensure_entry(field(state, names.t_formulas), w, nb::handle());
    ensure_entry(field(state, names.f_formulas), w, nb::handle());
    return nb::none();
}

nb::object branch_add_relation(nb::handle state, nb::handle source, nb::handle target) {
    call_method(state, names.add_world, {source});
    call_method(state, names.add_world, {target});
    nb::object relations = field(state, names.relations);
    set_add(item(relations, source), target);

    // Closure: every world that reaches the source now reaches the target.
    nb::object worlds = io::steal(PySequence_List(field(state, names.worlds).ptr()));
    for (nb::handle u : nb::borrow<nb::list>(worlds)) {
        nb::object reached = get_or_empty_set(relations, u);
        if (contains(reached, source)) set_add(reached, target);
    }
    // Persistence: the target inherits what is true at every world reaching it.
    nb::object t_formulas = field(state, names.t_formulas);
    for (nb::handle w : nb::borrow<nb::list>(worlds)) {
        if (!contains(get_or_empty_set(relations, w), target)) continue;
        if (!io::check(PyObject_RichCompareBool(w.ptr(), target.ptr(), Py_NE))) continue;
        nb::object inherited = io::steal(PySequence_List(get_or_empty_set(t_formulas, w).ptr()));
        nb::object target_set = item(t_formulas, target);
        for (nb::handle f : nb::borrow<nb::list>(inherited)) set_add(target_set, f);
    }
    return nb::none();
}

nb::object branch_add_t_formula(nb::handle state, nb::handle w, nb::handle f) {
    call_method(state, names.add_world, {w});
    nb::object t_formulas = field(state, names.t_formulas);
    set_add(item(t_formulas, w), f);
    nb::object reached = io::steal(
        PySequence_List(item(field(state, names.relations), w).ptr()));
    for (nb::handle s : nb::borrow<nb::list>(reached)) {
        ensure_entry(t_formulas, s, nb::handle());
        set_add(item(t_formulas, s), f);
    }
    return nb::none();
}

nb::object branch_add_f_formula(nb::handle state, nb::handle w, nb::handle f) {
    call_method(state, names.add_world, {w});
    set_add(item(field(state, names.f_formulas), w), f);
    return nb::none();
}

}  // namespace veltrin::tableau
