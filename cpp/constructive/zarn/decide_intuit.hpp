// Intuitionistic provability by refinement of a classical SAT solver.
//
// Every formula gets a propositional variable; a compound formula's variable
// is tied to its parts by clauses, in the direction its occurrences need
// (as an antecedent: variable -> formula; as a goal: formula -> variable).
// Only flat clauses (a conjunction of variables implies a disjunction of
// variables) go to the SAT solver, since for those classical and
// intuitionistic consequence of a variable coincide. A goal-side implication
// a -> b named c becomes the implication clause (a -> b) -> c, of which the
// solver sees only b -> c.
//
// prove(A, q) asks the solver for a model of A and not q. None: q follows.
// Otherwise, for an implication clause (a -> b) -> c with a, b and c false in
// the model, it tries prove(model + a, b); a success yields the clause
// (core - a) -> c, which is learnt, and the loop asks again. When no
// implication clause helps, the model is the root of a Kripke countermodel.
// Each learnt clause rules out the current model and each recursion adds a
// variable to the assumptions, so the procedure terminates.
#pragma once

#include <span>
#include <vector>

#include "decide.hpp"
#include "decide_sat.hpp"

namespace veltrin::zarn::decide {

class IntuitProver {
public:
    explicit IntuitProver(FormulaSource& formulas) : formulas_(formulas) {}

    // Intuitionistic provability of antecedents ==> goal, where an opaque
    // formula is an atom, falsum is falsum and verum is verum.
    bool provable(std::span<const FormulaId> antecedents, FormulaId goal);

private:
    struct ImplicationClause {
        int left, right, named;  // variables: (left -> right) -> named
    };
    struct Model {
        std::vector<std::uint8_t> holds;  // per variable: 1 when true
        // The clause's premise can fail here: left, right and named all false.
        bool refutes(const ImplicationClause& clause) const;
        std::vector<Lit> true_lits() const;  // the true variables, as literals
    };

    int variable(FormulaId id);
    void define(FormulaId id, bool as_goal);
    void add_definition(FormulaId id, const FormulaShape& info, bool as_goal,
                        std::vector<std::pair<FormulaId, bool>>& pending);
    bool prove(const std::vector<Lit>& assumptions, int goal, std::vector<Lit>& core);
    bool refine(const Model& model, bool recursive);
    void minimise(std::vector<Lit>& core, int goal);

    FormulaSource& formulas_;
    SatSolver solver_;
    std::vector<int> variables_;             // per formula id, -1 when none yet
    std::vector<std::uint8_t> definitions_;  // per formula id: bit 1 antecedent, bit 2 goal
    std::vector<ImplicationClause> implications_;
    io::WorkPoll poll_;  // definitions of large formulas
};

}  // namespace veltrin::zarn::decide
