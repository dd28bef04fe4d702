// The search itself, over hash-consed formulas, memoised on the exact
// ordered sequent.
//
// This is `g4ip_step` (step.hpp) with a backend whose results are verdicts:
// the thirteen rules in their order, reduced to "derivable or not".
// Remembering verdicts per ordered sequent cannot change any of them, so
// this answers exactly for every formula, whatever its flags; it serves the
// sequents outside the reach of the SAT-based prover.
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
    friend class VerdictBackend;

    bool search(const Antecedents& gamma, FormulaId goal);

    FormulaSource& formulas_;
    SequentTable verdicts_;  // per ordered sequent: 1 derivable, 0 not
    io::WorkPoll poll_;  // a step copies and scans its antecedents a few times
};

}  // namespace veltrin::zarn::decide
