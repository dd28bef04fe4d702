// Hash-consed formulas for the native search.
//
// Each distinct formula (distinct by Python equality) gets one small integer
// id, so that the search compares formulas by comparing ids. Formulas from
// the caller are read once, without recursion: a Python dictionary maps each
// object met to its id, so equal objects share one id (the formula classes
// hash consistently with equality). For each new id the class tests against
// `Implies`, `And` and `Or` and the three predicates are asked once; parts of
// connectives are read once and interned in turn.
//
// Implications built by the rules (L_Imp_And, L_Imp_Or, L_Imp_Imp) have no
// Python object until a derivation needs one. They are hash-consed on their
// two part ids, together with every caller formula whose class is exactly
// `Implies`: such a formula equals `Implies(left=l, right=r)` exactly when
// its parts equal l and r. Built implications are neither falsum, verum nor
// atomic under the module's own predicates, which is the only case in which
// the native search runs.
//
// Each id keeps a representative Python object: the first caller object met
// with it, or, for a built implication, the `Implies` node made on demand.
//
// Values that are not `Formula` instances get ids too, marked as such: the
// package's predicates refuse them, so the search asks those predicates
// about them instead of answering from the flags.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "interop/signals.hpp"
#include "zarn.hpp"

namespace veltrin::zarn {

using FormulaId = std::uint32_t;
constexpr FormulaId kNoFormula = 0xFFFFFFFFu;

enum class Kind : std::uint8_t { Other, Implies, And, Or };

struct FormulaInfo {
    Kind kind = Kind::Other;
    bool formula = true;  // an instance of Formula
    bool falsum = false;
    bool verum = false;
    bool atomic = false;
    FormulaId left = kNoFormula;
    FormulaId right = kNoFormula;
};

class FormulaTable {
public:
    FormulaTable();

    // The id of a caller formula, reading and interning it (and its parts).
    FormulaId intern(nb::handle formula);

    // The id of the implication left -> right built by a rule.
    FormulaId implies(FormulaId left, FormulaId right);

    const FormulaInfo& operator[](FormulaId id) const { return infos_[id]; }
    std::size_t size() const { return infos_.size(); }
    bool all_formulas() const { return non_formulas_ == 0; }

    // The Python object for an id (borrowed from the table), made on demand
    // for built implications.
    nb::handle object(FormulaId id) {
        const nb::object& made = objects_[id];
        return made.is_valid() ? nb::handle(made) : make_object(id);
    }

private:
    struct Frame {
        nb::object formula;
        nb::object left, right;
        FormulaId left_id = kNoFormula;
        FormulaId right_id = kNoFormula;
    };
    struct TypeInfo {
        Kind kind;
        bool formula;
        bool atomic;
    };

    nb::handle make_object(FormulaId id);  // a built implication's first use
    FormulaId find(nb::handle formula);  // kNoFormula when unseen
    const TypeInfo& type_info(nb::handle formula);
    FormulaId add(nb::handle formula, FormulaId left, FormulaId right);
    static std::uint64_t pair_key(FormulaId l, FormulaId r) {
        return (static_cast<std::uint64_t>(l) << 32) | r;
    }

    nb::dict ids_;                       // caller object -> id (as int)
    FormulaId falsum_ = kNoFormula;
    FormulaId verum_ = kNoFormula;
    std::size_t non_formulas_ = 0;
    std::vector<FormulaInfo> infos_;
    std::vector<nb::object> objects_;    // representative per id (may be unset)
    std::unordered_map<std::uint64_t, FormulaId> implications_;  // exact Implies by parts
    std::unordered_map<PyObject*, FormulaId> by_identity_;  // objects kept alive below
    std::vector<nb::object> aliases_;  // objects equal to a key of ids_, not keys themselves
    std::unordered_map<PyTypeObject*, TypeInfo> types_;    // types kept alive by their instances
    io::InterruptPoll interrupts_{256};  // reading and building formulas call into Python
};

}  // namespace veltrin::zarn
