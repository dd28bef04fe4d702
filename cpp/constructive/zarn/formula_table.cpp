// Reading caller formulas into hash-consed ids (see formula_table.hpp).
//
// The walks keep their own stacks, so a formula nested deeper than the C
// stack allows is read (and a built implication made) like any other; each
// connective's parts are read once, kept on the stack frame, and interned
// before the connective itself.
#include "formula_table.hpp"

#include "calls.hpp"

namespace veltrin::zarn {

FormulaTable::FormulaTable() {
    falsum_ = intern(io::module_state<State>().originals.falsum);
    verum_ = intern(io::module_state<State>().originals.verum);
    infos_[falsum_].falsum = true;
    infos_[verum_].verum = true;
}

FormulaId FormulaTable::find(nb::handle formula) {
    auto same = by_identity_.find(formula.ptr());
    if (same != by_identity_.end()) return same->second;
    PyObject* found = PyDict_GetItemWithError(ids_.ptr(), formula.ptr());  // borrowed
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return kNoFormula;
    }
    const auto id = static_cast<FormulaId>(PyLong_AsUnsignedLong(found));
    // An equal but distinct object: keep it alive so its address stays valid.
    aliases_.push_back(nb::borrow(formula));
    by_identity_.emplace(formula.ptr(), id);
    return id;
}

const FormulaTable::TypeInfo& FormulaTable::type_info(nb::handle formula) {
    PyTypeObject* type = Py_TYPE(formula.ptr());
    auto it = types_.find(type);
    if (it != types_.end()) return it->second;
    const Originals& o = io::module_state<State>().originals;
    TypeInfo info{Kind::Other, io::is_instance(formula, o.formula), false};
    if (io::is_instance(formula, o.implies)) {
        info.kind = Kind::Implies;
    } else if (io::is_instance(formula, o.conj)) {
        info.kind = Kind::And;
    } else if (io::is_instance(formula, o.disj)) {
        info.kind = Kind::Or;
    }
    info.atomic = io::is_instance(formula, o.predicate_app) || io::is_instance(formula, o.equality);
    return types_.emplace(type, info).first->second;
}

FormulaId FormulaTable::add(nb::handle formula, FormulaId left, FormulaId right) {
    const Originals& o = io::module_state<State>().originals;
    const TypeInfo info = type_info(formula);
    const bool exact_implies =
        Py_TYPE(formula.ptr()) == reinterpret_cast<PyTypeObject*>(o.implies.ptr());
    FormulaId id = kNoFormula;
    if (exact_implies) {
        auto it = implications_.find(pair_key(left, right));
        if (it != implications_.end()) {
            // Equal to an implication built earlier by a rule: adopt the
            // caller's object as its representative.
            id = it->second;
            if (!objects_[id].is_valid()) objects_[id] = nb::borrow(formula);
        }
    }
    if (id == kNoFormula) {
        FormulaInfo entry;
        entry.kind = info.kind;
        entry.formula = info.formula;
        if (!info.formula) ++non_formulas_;
        entry.left = left;
        entry.right = right;
        // A new id is neither falsum nor verum: those two are interned first.
        entry.atomic = info.atomic;
        id = static_cast<FormulaId>(infos_.size());
        infos_.push_back(entry);
        objects_.push_back(nb::borrow(formula));
        if (exact_implies) implications_.emplace(pair_key(left, right), id);
    }
    io::check(PyDict_SetItem(ids_.ptr(), formula.ptr(), nb::int_(id).ptr()));
    by_identity_.emplace(formula.ptr(), id);
    return id;
}

FormulaId FormulaTable::intern(nb::handle formula) {
    FormulaId id = find(formula);
    if (id != kNoFormula) return id;
    std::vector<Frame> stack;
    stack.push_back({nb::borrow(formula), {}, {}});
    while (true) {
        interrupts_.tick();
        Frame& top = stack.back();
        if (type_info(top.formula).kind != Kind::Other) {
            if (!top.left.is_valid()) {
                top.left = io::attr(top.formula, names.left);
                top.right = io::attr(top.formula, names.right);
            }
            if (top.left_id == kNoFormula) {
                top.left_id = find(top.left);
                if (top.left_id == kNoFormula) {
                    nb::object part = top.left;
                    stack.push_back({part, {}, {}});
                    continue;
                }
            }
            if (top.right_id == kNoFormula) {
                top.right_id = find(top.right);
                if (top.right_id == kNoFormula) {
                    nb::object part = top.right;
                    stack.push_back({part, {}, {}});
                    continue;
                }
            }
        }
        id = add(top.formula, top.left_id, top.right_id);
        stack.pop_back();
        if (stack.empty()) return id;
        Frame& parent = stack.back();
        (parent.left_id == kNoFormula ? parent.left_id : parent.right_id) = id;
    }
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

// Built implications may nest deeply (L_Imp_And curries a long conjunction
// one step at a time), so they are made with an explicit stack, parts first,
// the left part before the right one.
nb::handle FormulaTable::make_object(FormulaId id) {
    std::vector<FormulaId> pending{id};
    while (!pending.empty()) {
        const FormulaId top = pending.back();
        if (objects_[top].is_valid()) {
            pending.pop_back();
            continue;
        }
        const FormulaInfo info = infos_[top];
        const bool right_made = objects_[info.right].is_valid();
        const bool left_made = objects_[info.left].is_valid();
        if (!right_made) pending.push_back(info.right);
        if (!left_made) pending.push_back(info.left);
        if (!left_made || !right_made) continue;
        interrupts_.tick();
        nb::object l = objects_[info.left];
        nb::object r = objects_[info.right];
        objects_[top] = io::call_kw(io::module_state<State>().originals.implies, {l, r},
                                    keywords().left_right.ptr());
        pending.pop_back();
    }
    return objects_[id];
}

}  // namespace veltrin::zarn
