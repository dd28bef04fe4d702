// One step of the contraction-free (G4ip) backward search, written once.
//
// `g4ip_step` tries the thirteen rules in their fixed order on the sequent a
// backend holds: the closing rules (R_Top, L_Bot, Ax), the committed rules on
// the goal (R_Imp, R_And) and on the first fitting antecedent (L_And, L_Or,
// L_Imp_Atom, L_Imp_And, L_Imp_Or), then the two backtracking choices (R_Or1
// before R_Or2, and each antecedent (C->D)->B in turn for L_Imp_Imp). A
// committed rule whose premise has no derivation ends the step with nothing.
//
// The backend supplies the representation. It answers the formula tests
// (`is_verum`, `is_falsum`, `is_atomic`, `is_implies`, `is_and`, `is_or`,
// `in_gamma`), reads parts (`left`, `right`), builds implications
// (`implies`), and searches a premise made of gamma without the antecedent
// at `skip` (or all of gamma for `kWholeGamma`), followed by `extras`, with a
// succedent (`premise`). Every premise search is tagged with the `Choice` it
// serves, so a backend can see which subsearch may fail and be backtracked
// over. The Python backend (python_step.cpp) calls the outside predicates
// and the instance's `_search` exactly where the rules ask for them; the
// native backend (native_search.cpp) answers from its hash-consed tables;
// the decision procedure's memoised search (decide_search.cpp) keeps only
// the verdict, so its `node` and `leaf` answer true and `none` false.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "zarn.hpp"

namespace veltrin::zarn {

// What a premise search is for.
enum class Choice : std::uint8_t {
    Committed,     // premise of a committed rule: no derivation ends the step
    OrLeft,        // R_Or1: on failure R_Or2 is tried
    OrRight,       // R_Or2: on failure the L_Imp_Imp candidates are tried
    ImpImpFirst,   // L_Imp_Imp first premise: on failure the next candidate
    ImpImpSecond,  // L_Imp_Imp second premise: on failure the next candidate
};

constexpr std::size_t kWholeGamma = static_cast<std::size_t>(-1);

template <class B>
typename B::Result g4ip_step(B& b) {
    using F = typename B::F;
    using Result = typename B::Result;
    const std::size_t n = b.count();
    const F goal = b.goal();

    // Closing rules.
    if (b.is_verum(goal)) return b.leaf(Rule::R_Top);
    for (std::size_t i = 0; i < n; ++i) {
        if (b.is_falsum(b.ant(i))) return b.leaf(Rule::L_Bot);
    }
    if (b.in_gamma(goal)) return b.leaf(Rule::Ax);

    // Committed rules on the goal.
    if (b.is_implies(goal)) {
        const F a = b.left(goal);
        const F c = b.right(goal);
        Result p = b.premise(Choice::Committed, kWholeGamma, {a}, c);
        return b.found(p) ? b.node(Rule::R_Imp, p) : B::none();
    }
    if (b.is_and(goal)) {
        Result p1 = b.premise(Choice::Committed, kWholeGamma, {}, b.left(goal));
        if (!b.found(p1)) return B::none();
        Result p2 = b.premise(Choice::Committed, kWholeGamma, {}, b.right(goal));
        return b.found(p2) ? b.node(Rule::R_And, p1, p2) : B::none();
    }

    // Committed left rules, each on the first antecedent it fits.
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_and(a)) continue;
        const F l = b.left(a);
        const F r = b.right(a);
        Result p = b.premise(Choice::Committed, i, {l, r}, goal);
        return b.found(p) ? b.node(Rule::L_And, p) : B::none();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_or(a)) continue;
        Result p1 = b.premise(Choice::Committed, i, {b.left(a)}, goal);
        if (!b.found(p1)) return B::none();
        Result p2 = b.premise(Choice::Committed, i, {b.right(a)}, goal);
        return b.found(p2) ? b.node(Rule::L_Or, p1, p2) : B::none();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_implies(a)) continue;
        const F atom = b.left(a);
        if (!b.is_atomic(atom) || !b.in_gamma(atom)) continue;
        Result p = b.premise(Choice::Committed, i, {b.right(a)}, goal);
        return b.found(p) ? b.node(Rule::L_Imp_Atom, p) : B::none();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_implies(a)) continue;
        const F x = b.left(a);
        if (!b.is_and(x)) continue;
        const F c = b.left(x);
        const F d = b.right(x);
        const F bb = b.right(a);
        const F inner = b.implies(d, bb);
        const F decomp = b.implies(c, inner);
        Result p = b.premise(Choice::Committed, i, {decomp}, goal);
        return b.found(p) ? b.node(Rule::L_Imp_And, p) : B::none();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_implies(a)) continue;
        const F x = b.left(a);
        if (!b.is_or(x)) continue;
        const F c = b.left(x);
        const F d = b.right(x);
        const F bb = b.right(a);
        const F decomp1 = b.implies(c, bb);
        const F decomp2 = b.implies(d, bb);
        Result p = b.premise(Choice::Committed, i, {decomp1, decomp2}, goal);
        return b.found(p) ? b.node(Rule::L_Imp_Or, p) : B::none();
    }

    // Backtracking: the disjuncts of the goal, then each (C->D)->B.
    if (b.is_or(goal)) {
        Result p1 = b.premise(Choice::OrLeft, kWholeGamma, {}, b.left(goal));
        if (b.found(p1)) return b.node(Rule::R_Or1, p1);
        Result p2 = b.premise(Choice::OrRight, kWholeGamma, {}, b.right(goal));
        if (b.found(p2)) return b.node(Rule::R_Or2, p2);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const F a = b.ant(i);
        if (!b.is_implies(a)) continue;
        const F x = b.left(a);
        if (!b.is_implies(x)) continue;
        const F c = b.left(x);
        const F d = b.right(x);
        const F bb = b.right(a);
        const F d_imp_b = b.implies(d, bb);
        Result p1 = b.premise(Choice::ImpImpFirst, i, {d_imp_b, c}, d);
        if (!b.found(p1)) continue;
        Result p2 = b.premise(Choice::ImpImpSecond, i, {bb}, goal);
        if (b.found(p2)) return b.node(Rule::L_Imp_Imp, p1, p2);
    }
    return B::none();
}

}  // namespace veltrin::zarn
