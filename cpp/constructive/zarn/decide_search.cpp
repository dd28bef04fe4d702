// The memoised search (see decide_search.hpp).
//
// Premise antecedents are built exactly as the search builds them: the
// antecedents without the principal position, followed by the rule's new
// formulas in the rule's order, so verdicts are those of the ordered search.
// Native recursion with a stack guard per level.
#include "decide_search.hpp"

#include <algorithm>

#include "interop/recursion.hpp"
#include "step.hpp"

namespace veltrin::zarn::decide {

// `g4ip_step` over one sequent, with verdicts for results.
class VerdictBackend {
public:
    using F = FormulaId;
    using Result = bool;

    VerdictBackend(SearchDecider& decider, const std::vector<FormulaId>& gamma, FormulaId goal)
        : d_(decider), gamma_(gamma), goal_(goal) {}

    static Result none() { return false; }
    bool found(Result r) const { return r; }

    std::size_t count() const { return gamma_.size(); }
    F ant(std::size_t i) const { return gamma_[i]; }
    F goal() const { return goal_; }

    bool is_verum(F f) const { return shape(f).is_verum; }
    bool is_falsum(F f) const { return shape(f).is_falsum; }
    bool is_atomic(F f) const { return shape(f).is_atomic; }
    bool is_implies(F f) const { return shape(f).kind == Connective::Implies; }
    bool is_and(F f) const { return shape(f).kind == Connective::And; }
    bool is_or(F f) const { return shape(f).kind == Connective::Or; }
    bool in_gamma(F f) const { return std::find(gamma_.begin(), gamma_.end(), f) != gamma_.end(); }
    F left(F f) const { return shape(f).left; }
    F right(F f) const { return shape(f).right; }
    F implies(F l, F r) const { return d_.formulas_.implication(l, r); }

    Result premise(Choice, std::size_t skip, std::initializer_list<F> extras, F succedent) {
        std::vector<FormulaId> ants;
        ants.reserve(gamma_.size() + extras.size());
        for (std::size_t i = 0; i < gamma_.size(); ++i) {
            if (i != skip) ants.push_back(gamma_[i]);
        }
        ants.insert(ants.end(), extras);
        return d_.search(ants, succedent);
    }

    Result leaf(Rule) const { return true; }
    Result node(Rule, Result, Result = true) const { return true; }

private:
    FormulaShape shape(F f) const { return d_.formulas_.info(f); }

    SearchDecider& d_;
    const std::vector<FormulaId>& gamma_;
    FormulaId goal_;
};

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
    VerdictBackend backend(*this, gamma, goal);
    const bool verdict = g4ip_step(backend);
    verdicts_.set_verdict(verdicts_.intern(view, hash), verdict ? 1 : 0);
    return verdict;
}

}  // namespace veltrin::zarn::decide
