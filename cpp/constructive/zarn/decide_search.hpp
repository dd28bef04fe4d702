// The search itself, over hash-consed formulas, memoised on the exact
// ordered sequent.
//
// This is the thirteen steps in their order (closing rules, committed rules on
// their first match, then the disjuncts of the goal and each antecedent
// (C->D)->B), reduced to the verdict. Remembering verdicts per ordered
// sequent cannot change any of them, so this answers exactly for every
// formula, whatever its flags; it serves the sequents outside the reach of
// the SAT-based prover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decide.hpp"
#include "interop/signals.hpp"
#include "sequent_table.hpp"

namespace veltrin::zarn::decide {

class SearchDecider {
public:
    explicit SearchDecider(FormulaSource& formulas) : formulas_(formulas) {}

    bool derivable(std::span<const FormulaId> antecedents, FormulaId goal);

private:
    using Antecedents = std::vector<FormulaId>;

    bool search(const Antecedents& gamma, FormulaId goal);
    bool search_uncached(const Antecedents& gamma, FormulaId goal);
    bool left_rules(const Antecedents& gamma, FormulaId goal, bool& decided);
    bool left_implication_choices(const Antecedents& gamma, FormulaId goal);

    FormulaSource& formulas_;
    SequentTable verdicts_;  // per ordered sequent: 1 derivable, 0 not
    io::WorkPoll poll_;  // a step copies and scans its antecedents a few times
};

}  // namespace veltrin::zarn::decide
