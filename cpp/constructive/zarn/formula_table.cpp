// Reading caller formulas into hash-consed ids (see formula_table.hpp).
//
// The walk keeps its own stack, so a formula nested deeper than the C stack
// allows is read like any other; each connective's parts are read once, kept
// on the stack frame, and interned before the connective itself.
#include "formula_table.hpp"

namespace veltrin::zarn {

FormulaTable::FormulaTable() = default;

FormulaId FormulaTable::lookup(nb::handle formula) const {
    PyObject* found = PyDict_GetItemWithError(ids_.ptr(), formula.ptr());  // borrowed
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return kNoFormula;
    }
    return static_cast<FormulaId>(PyLong_AsUnsignedLong(found));
}

Kind FormulaTable::classify(nb::handle formula) const {
    const Originals& o = state.originals;
    if (io::is_instance(formula, o.implies)) return Kind::Implies;
    if (io::is_instance(formula, o.conj)) return Kind::And;
    if (io::is_instance(formula, o.disj)) return Kind::Or;
    return Kind::Other;
}

FormulaId FormulaTable::add(nb::handle formula, Kind kind, FormulaId left, FormulaId right) {
    const Originals& o = state.originals;
    const bool exact_implies = kind == Kind::Implies && Py_TYPE(formula.ptr()) ==
                                   reinterpret_cast<PyTypeObject*>(o.implies.ptr());
    if (exact_implies) {
        auto it = implications_.find(pair_key(left, right));
        if (it != implications_.end()) {
            // Equal to an implication built earlier by a rule: adopt the
            // caller's object as its representative.
            if (!objects_[it->second].is_valid()) objects_[it->second] = nb::borrow(formula);
            io::check(PyDict_SetItem(ids_.ptr(), formula.ptr(), nb::int_(it->second).ptr()));
            return it->second;
        }
    }
    FormulaInfo info;
    info.kind = kind;
    info.left = left;
    info.right = right;
    info.falsum = io::truthy(call1(o.is_falsum, formula));
    info.verum = io::truthy(call1(o.is_verum, formula));
    info.atomic = io::truthy(call1(o.is_atomic, formula));
    const auto id = static_cast<FormulaId>(infos_.size());
    infos_.push_back(info);
    objects_.push_back(nb::borrow(formula));
    io::check(PyDict_SetItem(ids_.ptr(), formula.ptr(), nb::int_(id).ptr()));
    if (exact_implies) implications_.emplace(pair_key(left, right), id);
    return id;
}

FormulaId FormulaTable::intern(nb::handle formula) {
    FormulaId known = lookup(formula);
    if (known != kNoFormula) return known;
    std::vector<Frame> stack;
    stack.push_back({nb::borrow(formula), classify(formula), {}, {}});
    FormulaId result = kNoFormula;
    while (!stack.empty()) {
        Frame& top = stack.back();
        known = lookup(top.formula);
        if (known != kNoFormula) {
            result = known;
            stack.pop_back();
            continue;
        }
        if (top.kind == Kind::Other) {
            result = add(top.formula, Kind::Other, kNoFormula, kNoFormula);
            stack.pop_back();
            continue;
        }
        if (!top.left.is_valid()) {
            top.left = io::attr(top.formula, names.left);
            top.right = io::attr(top.formula, names.right);
        }
        const FormulaId l = lookup(top.left);
        if (l == kNoFormula) {
            nb::object part = top.left;
            Kind kind = classify(part);
            stack.push_back({part, kind, {}, {}});
            continue;
        }
        const FormulaId r = lookup(top.right);
        if (r == kNoFormula) {
            nb::object part = top.right;
            Kind kind = classify(part);
            stack.push_back({part, kind, {}, {}});
            continue;
        }
        result = add(top.formula, top.kind, l, r);
        stack.pop_back();
    }
    return result;
}

FormulaId FormulaTable::implies(FormulaId left, FormulaId right) {
    const std::uint64_t key = pair_key(left, right);
    auto it = implications_.find(key);
    if (it != implications_.end()) return it->second;
    FormulaInfo info;
    info.kind = Kind::Implies;
    info.left = left;
    info.right = right;
    const auto id = static_cast<FormulaId>(infos_.size());
    infos_.push_back(info);
    objects_.emplace_back();
    implications_.emplace(key, id);
    return id;
}

nb::object FormulaTable::build_implies(FormulaId id) {
    io::RecursionGuard guard(" while building an implication");
    const FormulaInfo info = infos_[id];
    nb::object l = nb::borrow(object(info.left));
    nb::object r = nb::borrow(object(info.right));
    return call_kw(state.originals.implies, {names.left, names.right}, {l, r});
}

nb::handle FormulaTable::object(FormulaId id) {
    if (!objects_[id].is_valid()) objects_[id] = build_implies(id);
    return objects_[id];
}

}  // namespace veltrin::zarn
