// The prover's operations: `_search` and `prove`.
//
// `_search` decides at each call which path serves it. When the instance's
// class still has our `_search` and every name the search uses (`Implies`,
// `And`, `Or`, the three predicates, `Sequent`, `ZarnProofNode`) is still
// the object bound at import, nothing the Python-level search would call can
// differ from the native answers, and the whole search runs natively. In
// every other case one step runs through Python objects and each premise
// goes back through `self._search`, so an override sees every recursive
// step and a rebound name is used wherever the search would use it.
//
// `prove` normalises the target, then the premises in order, builds the
// initial sequent and hands it to `self._search`, looking every name up in
// the module's globals as the Python-level code would. While the bound
// `normalize_formula` is the package's own, it is run natively
// (normalize.cpp), with the same result.
#include "calls.hpp"
#include "zarn.hpp"

namespace veltrin::zarn {

namespace {

bool is_bound_to(PyObject* name, nb::handle original) {
    PyObject* current = PyDict_GetItemWithError(io::module_state<State>().dict.ptr(), name);  // borrowed
    if (!current && PyErr_Occurred()) throw nb::python_error();
    return current == original.ptr();
}

// The native search fills its records in from the root down, so a data
// descriptor a caller put on a node field would be handed premises that are
// not filled in yet; with one, the search runs through the records' own
// constructor instead.
bool node_fields_plain(nb::handle node_class) {
    for (PyObject* name : {names.sequent, names.rule, names.premises}) {
        PyObject* found = io::type_lookup(node_class, name);
        if (found && Py_TYPE(found)->tp_descr_set) return false;
    }
    return true;
}

bool native_search_allowed(nb::handle self) {
    const Originals& o = io::module_state<State>().originals;
    return io::is_own_method(self, names._search, o.search_method) && node_fields_plain(o.node) &&
           is_bound_to(names.Implies, o.implies) && is_bound_to(names.And, o.conj) &&
           is_bound_to(names.Or, o.disj) && is_bound_to(names._is_falsum, o.is_falsum) &&
           is_bound_to(names._is_verum, o.is_verum) && is_bound_to(names._is_atomic, o.is_atomic) &&
           is_bound_to(names.Sequent, o.sequent) && is_bound_to(names.ZarnProofNode, o.node);
}

nb::object normalize(nb::handle formula) {
    nb::object function = global(names.normalize_formula);
    if (native_normalize_applies(function)) return native_normalize(formula);
    return io::call(function, {formula});
}

}  // namespace

nb::object search_entry(nb::handle self, nb::handle seq) {
    if (native_search_allowed(self)) return native_search(seq);
    return python_step(self, seq);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object norm_target = normalize(target);
    nb::object norm_premises = io::steal(PyList_New(0));
    if (premises.is_valid() && !premises.is_none()) {
        nb::object iterator = io::steal(PyObject_GetIter(premises.ptr()));
        while (PyObject* raw = PyIter_Next(iterator.ptr())) {
            nb::object premise = nb::steal(raw);
            nb::object normal = normalize(premise);
            io::append(norm_premises, normal);
        }
        if (PyErr_Occurred()) throw nb::python_error();
    }
    nb::object ants = io::steal(PyList_AsTuple(norm_premises.ptr()));
    nb::object initial = io::call_kw(global(names.Sequent), {ants, norm_target},
                                     keywords().antecedents_succedent.ptr());
    nb::object node = call_method(self, names._search, initial);
    if (node.is_none()) return nb::none();
    return io::call_kw(global(names.ZarnProofTree), {node}, keywords().root.ptr());
}

bool is_provable(nb::handle self, nb::handle target, nb::handle premises) {
    nb::object tree = io::call_kw(io::attr(self, names.prove), {target, premises},
                                  keywords().target_premises.ptr());
    return !tree.is_none();
}

nb::object prove_zarn(nb::handle formula, nb::handle premises) {
    nb::object prover = io::steal(PyObject_CallNoArgs(global(names.ZarnProver).ptr()));
    return io::call_kw(io::attr(prover, names.prove), {formula, premises},
                       keywords().target_premises.ptr());
}

}  // namespace veltrin::zarn
