// Equality of nodes, the variable walks and the clause operations.
//
// Each follows its Python original (ast.py, clausifier.py) step for step: the
// same explicit stacks, children pushed in field order and popped last first,
// the same attribute reads, comparisons, set insertions and constructor calls
// in the same order, so results, sharing and set iteration orders agree. The
// fast paths read slots of objects whose class is exactly a registered one;
// anything else is looked at through the Python protocol, or (for the walks)
// handed whole to the Python original before anything observable happened.
// Nothing recurses on the C stack, and every object on a stack is owned, since
// a leaf's __eq__ or a mapping's lookup may run Python code.
#include <utility>
#include <vector>

#include "interop/calls.hpp"
#include "interop/frozen_sets.hpp"
#include "interop/nodes_internal.hpp"
#include "interop/refs.hpp"
#include "interop/signals.hpp"
#include "interop/small_vector.hpp"

namespace veltrin::interop::nodes::detail {
namespace {

// Values whose type cannot claim another class through __class__.
bool is_plain_value(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyTuple_Type ||
           type == &PyBool_Type || type == &PyFloat_Type || type == &PyBytes_Type ||
           value == Py_None;
}

// isinstance(value, cls) for a class whose metaclass is `type`.
bool is_instance_of(PyObject* value, PyObject* cls) {
    if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(cls))) return true;
    if (is_plain_value(value)) return false;
    return check(PyObject_IsInstance(value, cls)) == 1;
}

// The registered description of an exact node class (ast.py's `_node`), or nullptr.
const ClassSpec* node_spec(const Registry& r, PyObject* value) {
    const ClassSpec* spec = spec_of(r, Py_TYPE(value));
    return spec && spec->hash_kind == HashKind::Node ? spec : nullptr;
}

bool has_role(const ClassSpec& spec, Role role) { return spec.role == static_cast<int>(role); }

// A stack of owned pairs still to compare; the first few live inside the
// object, so that comparing small nodes allocates nothing. A pair of one
// object twice is equal and is not kept (the walk would skip it).
class PairStack {
public:
    PairStack() = default;
    PairStack(const PairStack&) = delete;
    PairStack& operator=(const PairStack&) = delete;
    ~PairStack() {
        for (const Pair& pair : pairs_) {
            Py_DECREF(pair.first);
            Py_DECREF(pair.second);
        }
    }
    void push(PyObject* a, PyObject* b) {
        if (a == b) return;
        pairs_.push_back({a, b});
        Py_INCREF(a);
        Py_INCREF(b);
    }
    void push(nb::object a, nb::object b) {
        if (a.is(b)) return;
        pairs_.push_back({a.ptr(), b.ptr()});
        a.release();
        b.release();
    }
    bool empty() const { return pairs_.empty(); }
    std::pair<nb::object, nb::object> pop() {
        Pair top = pairs_.back();
        pairs_.pop_back();
        return {nb::steal(top.first), nb::steal(top.second)};
    }

private:
    struct Pair {
        PyObject* first;
        PyObject* second;
    };
    SmallVector<Pair, 16> pairs_;
};

// bool(a != b) through the Python protocol.
bool differ(nb::handle a, nb::handle b) {
    return truthy(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE)));
}

// Both nodes of the exact class `spec` with every slot filled: compare the
// hashes and push the fields. False when the hashes differ.
bool step_exact(const ClassSpec& spec, PyObject* a, PyObject* b, PairStack& pending) {
    PyObject* ha = slot_at(a, spec.hash_offset);
    PyObject* hb = slot_at(b, spec.hash_offset);
    if (ha != hb) {
        if (PyLong_CheckExact(ha) && PyLong_CheckExact(hb)) {
            if (check(PyObject_RichCompareBool(ha, hb, Py_NE))) return false;
        } else if (differ(ha, hb)) {
            return false;
        }
    }
    for (int i = 0; i < spec.nparams; ++i)
        pending.push(slot_at(a, spec.offsets[i]), slot_at(b, spec.offsets[i]));
    return true;
}

bool slots_filled(const ClassSpec& spec, PyObject* node) {
    if (!slot_at(node, spec.hash_offset)) return false;
    for (int i = 0; i < spec.nparams; ++i)
        if (!slot_at(node, spec.offsets[i])) return false;
    return true;
}

// The Python steps for a pair whose first member is a Node: class, hash,
// then the compared fields by attribute. False when they differ.
bool step_generic_node(const Registry& r, nb::handle a, nb::handle b, PairStack& pending) {
    nb::object class_a = attr(a, names().__class__);
    nb::object class_b = attr(b, names().__class__);
    if (!class_a.is(class_b)) return false;
    nb::object hash_a = attr(a, names()._hash);
    nb::object hash_b = attr(b, names()._hash);
    if (differ(hash_a, hash_b)) return false;
    nb::object field_names = steal(PyObject_CallOneArg(r.compared_fields, class_a.ptr()));
    nb::object iterator = steal(PyObject_GetIter(field_names.ptr()));
    while (PyObject* name = PyIter_Next(iterator.ptr())) {
        nb::object owned = nb::steal(name);
        nb::object value_a = attr(a, name);
        nb::object value_b = attr(b, name);
        pending.push(std::move(value_a), std::move(value_b));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return true;
}

// pending.extend(zip(a, b)) after comparing len(a) and len(b).
bool step_tuples(nb::handle a, nb::handle b, PairStack& pending) {
    if (PyTuple_CheckExact(a.ptr()) && PyTuple_CheckExact(b.ptr())) {
        Py_ssize_t n = PyTuple_GET_SIZE(a.ptr());
        if (n != PyTuple_GET_SIZE(b.ptr())) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            pending.push(PyTuple_GET_ITEM(a.ptr(), i), PyTuple_GET_ITEM(b.ptr(), i));
        return true;
    }
    Py_ssize_t size_a = PyObject_Size(a.ptr());
    if (size_a < 0) throw nb::python_error();
    Py_ssize_t size_b = PyObject_Size(b.ptr());
    if (size_b < 0) throw nb::python_error();
    if (size_a != size_b) return false;
    nb::object items_a = steal(PyObject_GetIter(a.ptr()));
    nb::object items_b = steal(PyObject_GetIter(b.ptr()));
    while (true) {
        PyObject* x = PyIter_Next(items_a.ptr());
        if (!x) break;
        nb::object owned_x = nb::steal(x);
        PyObject* y = PyIter_Next(items_b.ptr());
        if (!y) break;
        pending.push(std::move(owned_x), nb::steal(y));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return true;
}

bool equal_walk(const Registry& r, PyObject* first, PyObject* second) {
    PairStack pending;
    pending.push(first, second);
    InterruptPoll poll;
    while (!pending.empty()) {
        auto [a, b] = pending.pop();
        if (a.is(b)) continue;
        poll.tick();
        if (PyTuple_CheckExact(a.ptr()) && PyTuple_CheckExact(b.ptr())) {  // no Node, no question
            if (!step_tuples(a, b, pending)) return false;
            continue;
        }
        const ClassSpec* spec = node_spec(r, a.ptr());
        if (spec && Py_TYPE(b.ptr()) == spec->type && slots_filled(*spec, a.ptr()) &&
            slots_filled(*spec, b.ptr())) {
            if (!step_exact(*spec, a.ptr(), b.ptr(), pending)) return false;
        } else if (spec || is_instance_of(a.ptr(), r.node_base)) {
            if (!step_generic_node(r, a, b, pending)) return false;
        } else if (is_instance_of(a.ptr(), reinterpret_cast<PyObject*>(&PyTuple_Type)) &&
                   is_instance_of(b.ptr(), reinterpret_cast<PyObject*>(&PyTuple_Type))) {
            if (!step_tuples(a, b, pending)) return false;
        } else if (differ(a, b)) {
            return false;
        }
    }
    return true;
}

// ---- free_variables / bound_variables ---------------------------------------------

// The children of an exact node in field order, as ast._children gives them,
// and its binder as ast._binder does. False when the node is not one the
// native walk knows exactly (its children or binder might run Python code).
struct Shape {
    PyObject* children[2] = {};  // borrowed
    PyObject* args = nullptr;    // borrowed tuple, instead of `children`
    int count = 0;
    PyObject* binder = nullptr;  // borrowed
};

bool shape_of(const Registry& r, const ClassSpec& spec, PyObject* node, Shape& shape) {
    if (!slots_filled(spec, node)) return false;
    auto field = [&](int i) { return slot_at(node, spec.offsets[i]); };
    switch (static_cast<Role>(spec.role)) {
        case Role::Variable:
        case Role::Constant: return true;
        case Role::FunctionApp:
        case Role::PredicateApp: {
            PyObject* args = field(FunctionAppField::args);
            if (!PyTuple_CheckExact(args)) return false;
            shape.args = args;
            return true;
        }
        case Role::Not:
            shape.children[0] = field(NotField::operand);
            shape.count = 1;
            return true;
        case Role::Equality:
        case Role::And:
        case Role::Or:
        case Role::Implies:
        case Role::Iff:
            shape.children[0] = field(BinaryField::left);
            shape.children[1] = field(BinaryField::right);
            shape.count = 2;
            return true;
        case Role::Forall:
        case Role::Exists: {
            PyObject* variable = field(QuantifierField::variable);
            PyObject* body = field(QuantifierField::body);
            const ClassSpec* variable_spec = node_spec(r, variable);
            if (variable_spec && has_role(*variable_spec, Role::Variable)) {
                shape.binder = variable;
            } else if (!is_plain_value(variable)) {
                return false;
            }
            if (body != Py_None) {
                shape.children[0] = body;
                shape.count = 1;
            }
            return true;
        }
        default: return false;
    }
}

// The binders above a node of the free-variable walk: each scope adds one
// binder to its enclosing scope, as `bound | {variable}` does, and keeps the
// binder's hash as the frozen set would.
struct Scope {
    nb::object binder;
    Py_hash_t hash;
    int enclosing;
};

Scope make_scope(PyObject* binder, int enclosing) {
    Py_hash_t h = PyObject_Hash(binder);
    if (h == -1) throw nb::python_error();
    return {nb::borrow(binder), h, enclosing};
}

// `variable in bound` for the frozen set of binders along `scope`.
bool bound_contains(const Registry& r, const std::vector<Scope>& scopes, int scope, PyObject* variable) {
    if (scope < 0) return false;
    Py_hash_t wanted = PyObject_Hash(variable);
    if (wanted == -1) throw nb::python_error();
    for (int s = scope; s >= 0; s = scopes[static_cast<std::size_t>(s)].enclosing) {
        const Scope& entry = scopes[static_cast<std::size_t>(s)];
        if (entry.binder.ptr() == variable) return true;
        if (entry.hash == wanted && truthy(node_eq(r, entry.binder.ptr(), variable))) return true;
    }
    return false;
}

// bound_variables walks the children that are not terms; false for a child
// it does not know exactly.
bool push_unless_term(const Registry& r, PyObject* child, std::vector<nb::object>& pending) {
    if (node_spec(r, child)) {
        if (!PyObject_TypeCheck(child, reinterpret_cast<PyTypeObject*>(r.term_base)))
            pending.push_back(nb::borrow(child));
        return true;
    }
    return is_plain_value(child);  // walked, but binds and holds nothing
}

}  // namespace

nb::object node_eq(const Registry& r, PyObject* self, PyObject* other) {
    if (self == other) return nb::borrow(Py_True);
    if (Py_TYPE(self) != Py_TYPE(other)) {
        nb::object class_other = attr(other, names().__class__);
        nb::object class_self = attr(self, names().__class__);
        if (!class_other.is(class_self)) return nb::borrow(Py_NotImplemented);
    }
    return nb::borrow(equal_walk(r, self, other) ? Py_True : Py_False);
}

nb::object try_free_variables(const Registry& r, PyObject* root) {
    nb::object result = steal(PySet_New(nullptr));
    std::vector<Scope> scopes;
    std::vector<std::pair<nb::object, int>> pending;  // (node, innermost scope)
    scopes.reserve(8);
    pending.reserve(32);
    pending.emplace_back(nb::borrow(root), -1);
    InterruptPoll poll;
    while (!pending.empty()) {
        auto [node, scope] = std::move(pending.back());
        pending.pop_back();
        poll.tick();
        const ClassSpec* spec = node_spec(r, node.ptr());
        if (!spec) {
            if (is_plain_value(node.ptr())) continue;  // no binder, no children
            return {};
        }
        if (has_role(*spec, Role::Variable)) {
            if (!bound_contains(r, scopes, scope, node.ptr())) check(PySet_Add(result.ptr(), node.ptr()));
            continue;
        }
        Shape shape{};
        if (!shape_of(r, *spec, node.ptr(), shape)) return {};
        if (shape.binder) {
            scopes.push_back(make_scope(shape.binder, scope));
            scope = static_cast<int>(scopes.size()) - 1;
        }
        if (shape.args) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape.args); ++i)
                pending.emplace_back(nb::borrow(PyTuple_GET_ITEM(shape.args, i)), scope);
        }
        for (int i = 0; i < shape.count; ++i) pending.emplace_back(nb::borrow(shape.children[i]), scope);
    }
    return result;
}

nb::object try_bound_variables(const Registry& r, PyObject* root) {
    nb::object result = steal(PySet_New(nullptr));
    std::vector<nb::object> pending;
    pending.reserve(32);
    pending.push_back(nb::borrow(root));
    InterruptPoll poll;
    while (!pending.empty()) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        poll.tick();
        const ClassSpec* spec = node_spec(r, node.ptr());
        if (!spec) {
            if (is_plain_value(node.ptr())) continue;
            return {};
        }
        Shape shape{};
        if (!shape_of(r, *spec, node.ptr(), shape)) return {};
        if (shape.binder) check(PySet_Add(result.ptr(), shape.binder));
        if (shape.args) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape.args); ++i)
                if (!push_unless_term(r, PyTuple_GET_ITEM(shape.args, i), pending)) return {};
        }
        for (int i = 0; i < shape.count; ++i)
            if (!push_unless_term(r, shape.children[i], pending)) return {};
    }
    return result;
}

// ---- clauses ------------------------------------------------------------------------

namespace {

// A global of the clausifier, read when its Python code would read it
// (borrowed; NameError when missing).
PyObject* clause_global(const Registry& r, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(r.clause_namespace, name);
    if (value) return value;
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw nb::python_error();
}

// getattr(obj, <field>) with the slot read for an exact instance.
nb::object read_field(const Registry& r, PyObject* obj, Role role, int index) {
    const ClassSpec* spec = spec_of_role(r, role);
    if (spec && Py_TYPE(obj) == spec->type) {
        if (PyObject* value = slot_at(obj, spec->offsets[index])) return nb::borrow(value);
        return attr(nb::handle(obj), spec->names[index]);
    }
    return field(nb::handle(obj), role, index);
}

// An exact FunctionApp's field, re-read as the Python code re-reads it.
PyObject* application_field(const ClassSpec& spec, PyObject* node, int index) {
    PyObject* value = slot_at(node, spec.offsets[index]);
    if (!value || (index == FunctionAppField::args && !PyTuple_CheckExact(value)))
        raise(PyExc_RuntimeError, "a node changed while it was being substituted");
    return value;
}

// clausifier._substitute_atom for the atoms of one Clause.substitute call.
// Its stacks are reused from term to term and atom to atom (one call never
// re-enters itself: the Python code it may run cannot reach it).
class AtomSubstitution {
public:
    AtomSubstitution(const Registry& r, PyObject* mapping) : r_(r), mapping_(mapping) {
        terms_.reserve(8);
        scan_.reserve(16);
        pending_.reserve(16);
        built_.reserve(16);
    }

    // _substitute_atom(atom, mapping): natively for a dict and an atom made
    // of the package's own nodes, else by the Python original.
    nb::object atom(PyObject* atom) {
        terms_.clear();
        if (!PyDict_CheckExact(mapping_) || !atom_terms(atom)) return call_python(atom);
        if (PyDict_GET_SIZE(mapping_) == 0) return nb::borrow(atom);
        nb::object new_terms = substitute_terms();
        if (!new_terms.is_valid()) return nb::borrow(atom);
        const ClassSpec& spec = *node_spec(r_, atom);
        if (has_role(spec, Role::PredicateApp)) {
            PyObject* cls = clause_global(r_, names().PredicateApp);
            return make_with(cls, Role::PredicateApp,
                             {slot_at(atom, spec.offsets[PredicateAppField::pred]),
                              slot_at(atom, spec.offsets[PredicateAppField::arity]), new_terms});
        }
        PyObject* cls = clause_global(r_, names().Equality);
        return make_with(cls, Role::Equality,
                         {PyTuple_GET_ITEM(new_terms.ptr(), 0), PyTuple_GET_ITEM(new_terms.ptr(), 1)});
    }

private:
    nb::object call_python(PyObject* atom) { return call(r_.substitute_atom_py, {atom, mapping_}); }

    // The atom's terms (args of a PredicateApp, left and right of an
    // Equality) into terms_, when the whole atom can be done natively.
    bool atom_terms(PyObject* atom) {
        const ClassSpec* spec = node_spec(r_, atom);
        if (!spec || !slots_filled(*spec, atom)) return false;
        if (has_role(*spec, Role::PredicateApp)) {
            PyObject* args = slot_at(atom, spec->offsets[PredicateAppField::args]);
            if (!PyTuple_CheckExact(args)) return false;
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
                terms_.push_back(nb::borrow(PyTuple_GET_ITEM(args, i)));
        } else if (has_role(*spec, Role::Equality)) {
            terms_.push_back(nb::borrow(slot_at(atom, spec->offsets[BinaryField::left])));
            terms_.push_back(nb::borrow(slot_at(atom, spec->offsets[BinaryField::right])));
        } else {
            return false;
        }
        for (const nb::object& term : terms_)
            if (!substitutable(term.ptr())) return false;
        return true;
    }

    // Whether _substitute_term can be followed natively on `term`: every node
    // it would visit is an exact FunctionApp (a tuple of arguments, all fields
    // present), an exact Variable or Constant, or a plain value.
    bool substitutable(PyObject* term) {
        scan_.clear();
        scan_.push_back(term);  // borrowed: nothing runs while scanning
        while (!scan_.empty()) {
            PyObject* node = scan_.back();
            scan_.pop_back();
            const ClassSpec* spec = node_spec(r_, node);
            if (!spec) {
                if (!is_plain_value(node)) return false;
                continue;
            }
            if (has_role(*spec, Role::Variable) || has_role(*spec, Role::Constant)) continue;
            if (!has_role(*spec, Role::FunctionApp) || !slots_filled(*spec, node)) return false;
            PyObject* args = slot_at(node, spec->offsets[FunctionAppField::args]);
            if (!PyTuple_CheckExact(args)) return false;
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) scan_.push_back(PyTuple_GET_ITEM(args, i));
        }
        return true;
    }

    // _substitute_args: the new terms, or an invalid object when every one is
    // the term it replaces.
    nb::object substitute_terms() {
        nb::object result = steal(PyTuple_New(static_cast<Py_ssize_t>(terms_.size())));
        bool same = true;
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            nb::object term = substitute_term(terms_[i].ptr());
            same = same && term.is(terms_[i]);
            PyTuple_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), term.release().ptr());
        }
        return same ? nb::object() : result;
    }

    // _substitute_term, step for step: children rebuilt before their parent.
    nb::object substitute_term(PyObject* term) {
        pending_.clear();
        built_.clear();
        pending_.emplace_back(nb::borrow(term), false);
        while (!pending_.empty()) {
            auto [node, children_done] = std::move(pending_.back());
            pending_.pop_back();
            poll_.tick();
            const ClassSpec* spec = node_spec(r_, node.ptr());
            if (spec && has_role(*spec, Role::FunctionApp)) {
                if (!children_done) {
                    PyObject* args = application_field(*spec, node.ptr(), FunctionAppField::args);
                    pending_.emplace_back(node, true);
                    for (Py_ssize_t i = PyTuple_GET_SIZE(args) - 1; i >= 0; --i)
                        pending_.emplace_back(nb::borrow(PyTuple_GET_ITEM(args, i)), false);
                } else {
                    finish_application(*spec, node);
                }
            } else if (spec && has_role(*spec, Role::Variable)) {
                PyObject* value = PyDict_GetItemWithError(mapping_, node.ptr());  // mapping.get(node, node)
                if (!value && PyErr_Occurred()) throw nb::python_error();
                bool changed = value && value != node.ptr();
                built_.emplace_back(value ? nb::borrow(value) : node, changed);
            } else {
                built_.emplace_back(node, false);
            }
        }
        return std::move(built_.front().first);
    }

    // The application whose arguments are the last len(args) results: itself
    // when none changed, else a new FunctionApp around the new arguments.
    void finish_application(const ClassSpec& spec, const nb::object& node) {
        PyObject* args = application_field(spec, node.ptr(), FunctionAppField::args);
        auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
        if (n > built_.size()) raise(PyExc_RuntimeError, "a node changed while it was being substituted");
        std::size_t start = built_.size() - n;
        bool changed = false;
        for (std::size_t i = start; i < built_.size(); ++i) changed = changed || built_[i].second;
        if (!changed) {
            built_.resize(start);
            built_.emplace_back(node, false);
            return;
        }
        nb::object new_args = steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
        for (std::size_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(new_args.ptr(), static_cast<Py_ssize_t>(i), built_[start + i].first.release().ptr());
        built_.resize(start);
        PyObject* cls = clause_global(r_, names().FunctionApp);
        nb::object rebuilt = make_with(
            cls, Role::FunctionApp,
            {application_field(spec, node.ptr(), FunctionAppField::func),
             application_field(spec, node.ptr(), FunctionAppField::arity), new_args,
             application_field(spec, node.ptr(), FunctionAppField::return_sort)});
        built_.emplace_back(std::move(rebuilt), true);
    }

    const Registry& r_;
    PyObject* mapping_;
    std::vector<nb::object> terms_;
    std::vector<PyObject*> scan_;
    std::vector<std::pair<nb::object, bool>> pending_;  // (node, children done)
    std::vector<std::pair<nb::object, bool>> built_;    // (result, changed)
    InterruptPoll poll_;
};

// ---- Literal.__eq__ and Clause.__eq__ ------------------------------------------------

// Reading a field of an instance of exactly `spec`'s class (`obj.atom`,
// `obj.__class__`) still means reading its slot or its type: no
// __getattribute__ or __getattr__, `__class__` is object's, and each field
// name is the class's own slot. Checked again only after the class changed.
bool reads_fields_from_slots(const ClassSpec& spec) {
    PyTypeObject* type = spec.type;
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    unsigned int tag = valid_version_tag(type);
    if (tag != 0 && tag == spec.slot_reads_tag) return true;
    static PyObject* const object_class =
        type_lookup(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)), names().__class__);
    nb::handle cls(reinterpret_cast<PyObject*>(type));
    if (type_lookup(cls, names().__class__) != object_class) return false;
    for (int i = 0; i < spec.nparams; ++i) {
        PyObject* descr = type_lookup(cls, spec.names[i]);
        if (!descr || !Py_IS_TYPE(descr, &PyMemberDescr_Type) || PyDescr_TYPE(descr) != type ||
            reinterpret_cast<PyMemberDescrObject*>(descr)->d_member->offset != spec.offsets[i])
            return false;
    }
    spec.slot_reads_tag = valid_version_tag(type);  // the lookups gave the class a tag
    return true;
}

// `self` and `other` are both of exactly the class of `spec`, whose fields
// they both hold and read as plain slots.
bool both_exact_and_filled(const ClassSpec& spec, PyObject* self, PyObject* other) {
    if (Py_TYPE(self) != spec.type || Py_TYPE(other) != spec.type) return false;
    for (int i = 0; i < spec.nparams; ++i)
        if (!slot_at(self, spec.offsets[i]) || !slot_at(other, spec.offsets[i])) return false;
    return reads_fields_from_slots(spec);
}

// An atom of one of the package's atom classes whose == is still the native
// node equality, and whose attributes (its __class__) are read plainly.
const ClassSpec* native_atom_spec(const Registry& r, PyObject* atom) {
    const ClassSpec* spec = node_spec(r, atom);
    if (!spec || !(has_role(*spec, Role::PredicateApp) || has_role(*spec, Role::Equality)) || !spec->eq ||
        spec->type->tp_getattro != PyObject_GenericGetAttr)
        return nullptr;
    nb::handle cls(reinterpret_cast<PyObject*>(spec->type));
    return type_lookup(cls, names().__eq__) == spec->eq ? spec : nullptr;
}

bool is_bool(PyObject* value) { return value == Py_True || value == Py_False; }

nb::object call_original_eq(const ClassSpec& spec, PyObject* self, PyObject* other) {
    PyObject* args[] = {self, other};
    return steal(PyObject_Vectorcall(spec.eq_original, args, 2, nullptr));
}

#if PY_VERSION_HEX >= 0x030D0000
// `self.positive == other.positive`, read when the generated code reads it.
nb::object polarities_eq(const ClassSpec& spec, PyObject* self, PyObject* other) {
    if (both_exact_and_filled(spec, self, other)) {
        PyObject* a = slot_at(self, spec.offsets[LiteralField::positive]);
        PyObject* b = slot_at(other, spec.offsets[LiteralField::positive]);
        if (is_bool(a) && is_bool(b)) return nb::borrow(a == b ? Py_True : Py_False);
    }
    nb::object a = attr(nb::handle(self), names().positive);
    nb::object b = attr(nb::handle(other), names().positive);
    return steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
}
#endif

}  // namespace

// The generated method compares (atom, positive) as tuples up to 3.12 and
// field by field from 3.13 (where a result need not be a bool). For atoms of
// the package's classes, whose == is the native node equality (a bool, and
// True for an object with itself), and bool polarities, both come down to
// the node comparison of the atoms and then identity of the polarities. The
// atoms' comparison may run a caller's code (a field's __eq__), which may
// even replace the literals' fields: the values are held while compared, and
// from 3.13 the polarities are read afterwards, as the generated code does.
nb::object literal_eq(const Registry& r, PyObject* self, PyObject* other) {
    const ClassSpec& spec = *spec_of_role(r, Role::Literal);
    if (both_exact_and_filled(spec, self, other)) {
        PyObject* atom_a = slot_at(self, spec.offsets[LiteralField::atom]);
        PyObject* atom_b = slot_at(other, spec.offsets[LiteralField::atom]);
        PyObject* positive_a = slot_at(self, spec.offsets[LiteralField::positive]);
        PyObject* positive_b = slot_at(other, spec.offsets[LiteralField::positive]);
        const ClassSpec* atom_spec = native_atom_spec(r, atom_a);
        const ClassSpec* other_atom_spec = native_atom_spec(r, atom_b);
        if (atom_spec && other_atom_spec && is_bool(positive_a) && is_bool(positive_b)) {
            nb::object held_a = nb::borrow(atom_a), held_b = nb::borrow(atom_b);
            // Atoms of two different classes of the package: each __eq__
            // declines the other, so == falls back to identity.
            bool same_atom = atom_a == atom_b ||
                             (atom_spec == other_atom_spec && truthy(node_eq(r, atom_a, atom_b)));
            if (!same_atom) return nb::borrow(Py_False);
#if PY_VERSION_HEX >= 0x030D0000
            return polarities_eq(spec, self, other);
#else
            return nb::borrow(positive_a == positive_b ? Py_True : Py_False);  // both bools, never released
#endif
        }
    }
    return call_original_eq(spec, self, other);
}

// The one compared field, both exact frozen sets: compared as the generated
// method compares them, so the literals' __eq__ runs exactly as it would.
nb::object clause_eq(const Registry& r, PyObject* self, PyObject* other) {
    const ClassSpec& spec = *spec_of_role(r, Role::Clause);
    if (both_exact_and_filled(spec, self, other)) {
        PyObject* literals_a = slot_at(self, spec.offsets[ClauseField::literals]);
        PyObject* literals_b = slot_at(other, spec.offsets[ClauseField::literals]);
        if (PyFrozenSet_CheckExact(literals_a) && PyFrozenSet_CheckExact(literals_b)) {
            nb::object held_a = nb::borrow(literals_a), held_b = nb::borrow(literals_b);
#if PY_VERSION_HEX >= 0x030D0000
            // `self is other or self.literals == other.literals`
            if (self == other) return nb::borrow(Py_True);
            return steal(PyObject_RichCompare(literals_a, literals_b, Py_EQ));
#else
            // `(self.literals,) == (other.literals,)`: identity, then a bool of ==
            bool same = check(PyObject_RichCompareBool(literals_a, literals_b, Py_EQ)) == 1;
            return nb::borrow(same ? Py_True : Py_False);
#endif
        }
    }
    return call_original_eq(spec, self, other);
}

nb::object clause_free_variables(const Registry& r, PyObject* clause) {
    nb::object result = steal(PySet_New(nullptr));
    nb::object literals = read_field(r, clause, Role::Clause, ClauseField::literals);
    for_each_item(literals, [&](nb::object literal) {
        PyObject* walk = clause_global(r, names().free_variables);
        nb::object atom = read_field(r, literal.ptr(), Role::Literal, LiteralField::atom);
        nb::object variables = walk == r.free_variables_native
                                   ? setup::native_free_variables(atom)
                                   : call(walk, {atom});
        result = steal(PyNumber_InPlaceOr(result.ptr(), variables.ptr()));
    });
    return result;
}

nb::object clause_substitute(const Registry& r, PyObject* clause, PyObject* mapping) {
    nb::object literals_out = steal(PyList_New(0));
    AtomSubstitution atoms(r, mapping);
    nb::object literals = read_field(r, clause, Role::Clause, ClauseField::literals);
    for_each_item(literals, [&](nb::object literal) {
        PyObject* substitute = clause_global(r, names()._substitute_atom);
        nb::object atom = read_field(r, literal.ptr(), Role::Literal, LiteralField::atom);
        nb::object new_atom = substitute == r.substitute_atom_py ? atoms.atom(atom.ptr())
                                                                 : call(substitute, {atom.ptr(), mapping});
        nb::object old_atom = read_field(r, literal.ptr(), Role::Literal, LiteralField::atom);
        if (new_atom.is(old_atom)) {
            check(PyList_Append(literals_out.ptr(), literal.ptr()));
            return;
        }
        PyObject* literal_class = clause_global(r, names().Literal);
        nb::object positive = read_field(r, literal.ptr(), Role::Literal, LiteralField::positive);
        nb::object rebuilt = make_with(literal_class, Role::Literal, {new_atom, positive});
        check(PyList_Append(literals_out.ptr(), rebuilt.ptr()));
    });
    PyObject* clause_class = clause_global(r, names().Clause);
    nb::object frozen = steal(PyFrozenSet_New(literals_out.ptr()));
    return make_with(clause_class, Role::Clause, {frozen}, /*positional=*/true);
}

}  // namespace veltrin::interop::nodes::detail

namespace veltrin::interop::nodes {

bool fields_read_from_slots(Role role) {
    const detail::Registry* r = detail::registry();
    const detail::ClassSpec* spec = r ? detail::spec_of_role(*r, role) : nullptr;
    return spec && detail::reads_fields_from_slots(*spec);
}

}  // namespace veltrin::interop::nodes
