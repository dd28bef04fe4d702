// See node_factory.hpp.
#include "node_factory.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veltrin::tableau {

namespace {

// Returns true only when the bound name still refers to the module's own class object, that object
// is a type, the `__init__` found by type lookup is the module's own, and `tp_new` is the plain
// object allocator. If any of these fails, construction goes through an ordinary call instead.
bool is_own_class(nb::handle cls, nb::handle own_class, nb::handle own_init) {
    if (!cls.is(own_class) || !PyType_Check(cls.ptr())) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return io::type_lookup(cls, names.__init__) == own_init.ptr() && type->tp_new == PyBaseObject_Type.tp_new;
}

// cls.__new__(cls): the instance before its constructor runs.
nb::object bare_instance(nb::handle cls) {
    // `tp_new` gets an empty argument tuple and no keywords, so no `__init__` runs; the caller
    // must set every field afterwards.
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object no_args = io::steal(PyTuple_New(0));
    return io::steal(type->tp_new(type, no_args.ptr(), nullptr));
}

// `PyObject_GenericSetAttr` stores through the type's descriptors or the instance dict without
// looking up a `__setattr__` override; its negative-on-failure result goes to `io::check`.
void set_field(nb::handle obj, PyObject* name, nb::handle value) {
    io::check(PyObject_GenericSetAttr(obj.ptr(), name, value.ptr()));
}

}  // namespace

// Both checks run once per factory, so a factory keeps its choice between direct and called
// construction for its whole life, even if the module's names are rebound later.
NodeFactory::NodeFactory()
    : signed_class_(global(global_names.SignedFormula)),
      node_class_(global(global_names.TableauNode)),
      direct_signed_(is_own_class(signed_class_, state().signed_formula_class,
                                  state().signed_formula_init)),
      direct_node_(is_own_class(node_class_, state().node_class, state().node_init)) {}

nb::object NodeFactory::signed_formula(nb::handle sign, nb::handle formula, nb::handle world) const {
    // Fallback path: a positional call of whatever class the name is bound to.
    if (!direct_signed_) return call(signed_class_, {sign, formula, world});
    nb::object out = bare_instance(signed_class_);
    set_field(out, names.sign, sign);
    set_field(out, names.formula, formula);
    set_field(out, names.world, world);
    return out;
}

nb::object NodeFactory::node(nb::handle id, nb::handle signed_formula, nb::handle rule,
                             nb::handle world) const {
    if (!direct_node_)
        return call_kw(node_class_, {id, signed_formula, rule, world}, state().kw.node.ptr());
    nb::object out = bare_instance(node_class_);
    set_field(out, names.id, id);
    set_field(out, names.signed_formula, signed_formula);
    set_field(out, names.rule, rule);
    set_field(out, names.world, world);
    // Every node gets its own fresh empty children list, with `is_closed` False and
    // `clash_details` None, because the direct path never runs the constructor that would set
    // them.
    set_field(out, names.children, io::steal(PyList_New(0)));
    set_field(out, names.is_closed, Py_False);
    set_field(out, names.clash_details, Py_None);
    return out;
}

// Uses two caches: `by_address` matches the text pointer by identity, and `labels` matches by
// content. One interned string is made per distinct content and is never released. For example,
// two distinct literals both reading "alpha" share one object, and each address gets its own
// `by_address` entry.
nb::handle fixed_label(const char* text) {
    // Callers pass literals: the few addresses seen are looked up first.
    static std::vector<std::pair<const char*, PyObject*>> by_address;
    for (const auto& [address, label] : by_address)
        if (address == text) return label;
    static std::map<std::string, PyObject*> labels;
    auto found = labels.find(text);
    PyObject* label = nullptr;
    if (found != labels.end()) {
        label = found->second;
    } else {
        label = PyUnicode_InternFromString(text);
        if (!label) throw nb::python_error();
        labels.emplace(text, label);
    }
    // Reached only on an address miss, so each distinct address is appended once and is found by
    // the linear scan next time.
    by_address.emplace_back(text, label);
    return label;
}

}  // namespace veltrin::tableau
