// The memoised transcription of the search (see decide_search.hpp).
//
// Premise antecedents are built exactly as the search builds them: `rest`
// (the antecedents without the principal position) followed by the rule's new
// formulas in the rule's order, so verdicts are those of the ordered search.
// Native recursion with a stack guard per level.
#include "decide_search.hpp"

#include <algorithm>

#include "interop/recursion.hpp"

namespace veltrin::zarn::decide {

namespace {

using Antecedents = std::vector<FormulaId>;

Antecedents without(const Antecedents& gamma, std::size_t position) {
    Antecedents rest;
    rest.reserve(gamma.size() + 1);
    rest.insert(rest.end(), gamma.begin(), gamma.begin() + static_cast<std::ptrdiff_t>(position));
    rest.insert(rest.end(), gamma.begin() + static_cast<std::ptrdiff_t>(position) + 1, gamma.end());
    return rest;
}

Antecedents extended(Antecedents base, std::initializer_list<FormulaId> added) {
    base.insert(base.end(), added);
    return base;
}

bool contains(const Antecedents& gamma, FormulaId id) {
    return std::find(gamma.begin(), gamma.end(), id) != gamma.end();
}

}  // namespace

bool SearchDecider::derivable(std::span<const FormulaId> antecedents, FormulaId goal) {
    return search(Antecedents(antecedents.begin(), antecedents.end()), goal);
}

bool SearchDecider::search(const Antecedents& gamma, FormulaId goal) {
    interop::StackGuard guard;
    poll_.spend(4 * gamma.size() + 1024);  // copies, scans, a hash and a lookup
    const SeqView view{gamma.data(), gamma.size(), goal};
    const std::uint64_t hash = SequentTable::hash(view);
    NodeId known = 0;
    if (verdicts_.find(view, hash, known)) return known != 0;
    const bool verdict = search_uncached(gamma, goal);
    verdicts_.set_verdict(verdicts_.intern(view, hash), verdict ? 1 : 0);
    return verdict;
}

bool SearchDecider::search_uncached(const Antecedents& gamma, FormulaId goal) {
    FormulaInfo g = formulas_.info(goal);
    if (g.is_verum) return true;  // R_Top
    for (FormulaId a : gamma)
        if (formulas_.info(a).is_falsum) return true;  // L_Bot
    if (contains(gamma, goal)) return true;  // Ax
    if (g.kind == Kind::Implies) return search(extended(gamma, {g.left}), g.right);
    if (g.kind == Kind::And) return search(gamma, g.left) && search(gamma, g.right);
    bool decided = false;
    bool verdict = left_rules(gamma, goal, decided);
    if (decided) return verdict;
    if (g.kind == Kind::Or && (search(gamma, g.left) || search(gamma, g.right))) return true;
    return left_implication_choices(gamma, goal);
}

// The committed left rules, each scanning the antecedents in order; `decided`
// tells whether one applied (its verdict is then the result).
bool SearchDecider::left_rules(const Antecedents& gamma, FormulaId goal, bool& decided) {
    decided = true;
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind == Kind::And) return search(extended(without(gamma, i), {a.left, a.right}), goal);
    }
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind != Kind::Or) continue;
        Antecedents rest = without(gamma, i);
        return search(extended(rest, {a.left}), goal) && search(extended(rest, {a.right}), goal);
    }
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind == Kind::Implies && formulas_.info(a.left).is_atomic && contains(gamma, a.left))
            return search(extended(without(gamma, i), {a.right}), goal);
    }
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind != Kind::Implies) continue;
        FormulaInfo x = formulas_.info(a.left);
        if (x.kind != Kind::And) continue;
        FormulaId inner = formulas_.implication(x.right, a.right);
        FormulaId curried = formulas_.implication(x.left, inner);
        return search(extended(without(gamma, i), {curried}), goal);
    }
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind != Kind::Implies) continue;
        FormulaInfo x = formulas_.info(a.left);
        if (x.kind != Kind::Or) continue;
        FormulaId first = formulas_.implication(x.left, a.right);
        FormulaId second = formulas_.implication(x.right, a.right);
        return search(extended(without(gamma, i), {first, second}), goal);
    }
    decided = false;
    return false;
}

// L_Imp_Imp: each antecedent (C->D)->B in turn, both premises derivable.
bool SearchDecider::left_implication_choices(const Antecedents& gamma, FormulaId goal) {
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        FormulaInfo a = formulas_.info(gamma[i]);
        if (a.kind != Kind::Implies) continue;
        FormulaInfo x = formulas_.info(a.left);
        if (x.kind != Kind::Implies) continue;
        Antecedents rest = without(gamma, i);
        FormulaId d_imp_b = formulas_.implication(x.right, a.right);
        if (search(extended(rest, {d_imp_b, x.left}), x.right) &&
            search(extended(rest, {a.right}), goal))
            return true;
    }
    return false;
}

}  // namespace veltrin::zarn::decide
