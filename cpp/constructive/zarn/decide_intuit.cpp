// SAT-based intuitionistic prover (see decide_intuit.hpp for the method).
//
// Definitions are added lazily and stay for the life of the prover: each is
// one direction of the equivalence between a fresh variable and its formula,
// which is conservative, so clauses learnt for one query stay valid for the
// next. Formulas are walked with an explicit work list, so nesting depth is
// bounded by memory only; the refinement recursion holds a stack guard.
#include "decide_intuit.hpp"

#include <utility>

#include "interop/recursion.hpp"

namespace veltrin::zarn::decide {

namespace {
constexpr std::uint8_t kAsAntecedent = 1;
constexpr std::uint8_t kAsGoal = 2;
}  // namespace

int IntuitProver::variable(FormulaId id) {
    if (id >= variables_.size()) {
        variables_.resize(id + 1, -1);
        definitions_.resize(id + 1, 0);
    }
    if (variables_[id] < 0) {
        int var = solver_.new_var();
        variables_[id] = var;
        FormulaShape info = formulas_.info(id);
        if (info.kind == Connective::Other) {
            if (info.is_falsum) solver_.add_clause({negative(var)});
            if (info.is_verum) solver_.add_clause({positive(var)});
        }
    }
    return variables_[id];
}

// Ties the variable of `id` to its parts, for occurrences as an antecedent
// (variable -> formula) or as a goal (formula -> variable), and so on down.
void IntuitProver::define(FormulaId id, bool as_goal) {
    const std::uint8_t wanted = as_goal ? kAsGoal : kAsAntecedent;
    if (id < definitions_.size() && (definitions_[id] & wanted)) return;  // every query asks again
    std::vector<std::pair<FormulaId, bool>> pending{{id, as_goal}};
    while (!pending.empty()) {
        auto [next, goal_side] = pending.back();
        pending.pop_back();
        poll_.spend(256);
        variable(next);
        std::uint8_t bit = goal_side ? kAsGoal : kAsAntecedent;
        if (definitions_[next] & bit) continue;
        definitions_[next] |= bit;
        FormulaShape info = formulas_.info(next);
        if (info.kind != Connective::Other) add_definition(next, info, goal_side, pending);
    }
}

void IntuitProver::add_definition(FormulaId id, const FormulaShape& info, bool as_goal,
                                  std::vector<std::pair<FormulaId, bool>>& pending) {
    int self = variable(id), left = variable(info.left), right = variable(info.right);
    switch (info.kind) {
        case Connective::And:
            if (as_goal) {
                solver_.add_clause({negative(left), negative(right), positive(self)});
            } else {
                solver_.add_clause({negative(self), positive(left)});
                solver_.add_clause({negative(self), positive(right)});
            }
            pending.emplace_back(info.left, as_goal);
            pending.emplace_back(info.right, as_goal);
            break;
        case Connective::Or:
            if (as_goal) {
                solver_.add_clause({negative(left), positive(self)});
                solver_.add_clause({negative(right), positive(self)});
            } else {
                solver_.add_clause({negative(self), positive(left), positive(right)});
            }
            pending.emplace_back(info.left, as_goal);
            pending.emplace_back(info.right, as_goal);
            break;
        case Connective::Implies:
            if (as_goal) {
                implications_.push_back({left, right, self});
                solver_.add_clause({negative(right), positive(self)});
            } else {
                solver_.add_clause({negative(self), negative(left), positive(right)});
            }
            pending.emplace_back(info.left, !as_goal);
            pending.emplace_back(info.right, as_goal);
            break;
        case Connective::Other:
            break;
    }
}

bool IntuitProver::provable(std::span<const FormulaId> antecedents, FormulaId goal) {
    std::vector<Lit> assumptions;
    assumptions.reserve(antecedents.size());
    for (FormulaId id : antecedents) {
        define(id, false);
        assumptions.push_back(positive(variable(id)));
    }
    define(goal, true);
    std::vector<Lit> core;
    return prove(assumptions, variable(goal), core);
}

std::vector<Lit> IntuitProver::Model::true_lits() const {
    std::vector<Lit> lits;
    for (std::size_t var = 0; var < holds.size(); ++var)
        if (holds[var]) lits.push_back(positive(static_cast<int>(var)));
    return lits;
}

bool IntuitProver::Model::refutes(const ImplicationClause& clause) const {
    return !holds[clause.named] && !holds[clause.left] && !holds[clause.right];
}

// Proves `goal` from the assumed variables; on success `core` holds the
// assumptions the proof used.
bool IntuitProver::prove(const std::vector<Lit>& assumptions, int goal, std::vector<Lit>& core) {
    interop::StackGuard guard;
    std::vector<Lit> query = assumptions;
    query.push_back(negative(goal));
    for (;;) {
        io::check_interrupts();
        if (!solver_.solve(query)) {
            core.clear();
            for (Lit lit : solver_.conflict())
                if (lit != negative(goal)) core.push_back(lit);
            return true;
        }
        // The inner calls overwrite the solver's model: keep this one.
        Model model;
        solver_.model(model.holds);
        // Shallow refinements first (the inner goal follows classically),
        // then the full recursion.
        if (!refine(model, false) && !refine(model, true)) return false;
    }
}

// Shrinks a core (assumptions from which `goal` follows classically with
// the clauses learnt so far) by dropping each assumption that is not
// needed; smaller cores make learnt clauses that hold in more models.
void IntuitProver::minimise(std::vector<Lit>& core, int goal) {
    for (std::size_t i = 0; i < core.size();) {
        std::vector<Lit> trial;
        for (std::size_t j = 0; j < core.size(); ++j)
            if (j != i) trial.push_back(core[j]);
        trial.push_back(negative(goal));
        if (solver_.solve(trial)) {
            ++i;
            continue;
        }
        std::vector<Lit> smaller;
        for (Lit lit : solver_.conflict())
            if (lit != negative(goal)) smaller.push_back(lit);
        core = std::move(smaller);
        i = 0;
    }
}

// Looks for an implication clause (a -> b) -> c refuted by the model whose
// inner goal b follows from the model and a; learns (core - a) -> c for the
// first one found.
bool IntuitProver::refine(const Model& model, bool recursive) {
    std::vector<Lit> true_lits;  // listed at the first clause the model refutes
    bool listed = false;
    for (const ImplicationClause& clause : implications_) {
        if (!model.refutes(clause)) continue;
        if (!listed) {
            true_lits = model.true_lits();
            listed = true;
        }
        std::vector<Lit> inner = true_lits;
        inner.push_back(positive(clause.left));
        std::vector<Lit> inner_core;
        if (recursive) {
            if (!prove(inner, clause.right, inner_core)) continue;
        } else {
            inner.push_back(negative(clause.right));
            if (solver_.solve(inner)) continue;
            for (Lit lit : solver_.conflict())
                if (lit != negative(clause.right)) inner_core.push_back(lit);
        }
        minimise(inner_core, clause.right);
        std::vector<Lit> learnt{positive(clause.named)};
        for (Lit lit : inner_core)
            if (lit != positive(clause.left)) learnt.push_back(negate(lit));
        solver_.add_clause(std::move(learnt));
        return true;
    }
    return false;
}

}  // namespace veltrin::zarn::decide
