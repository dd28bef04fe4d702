// A small incremental CDCL SAT solver with assumptions.
//
// Clauses are added between calls and stay; solve() takes a list of assumed
// literals and answers either with a model or with the subset of assumptions
// that the clauses refute (the final conflict). Method: two watched literals,
// first-UIP clause learning, activity-ordered decisions with phase saving
// (default phase false, which keeps models small), Luby restarts. Learnt
// clauses are kept; the procedure's problems are small enough for that.
//
// A solve ends as soon as the assignment made so far, with every variable
// still unassigned taken at its saved phase, satisfies all clauses: deciding
// the remaining variables would then assign exactly those values without a
// conflict, so the model and the solver's state afterwards are the same as
// if it had. The refinement asks many small questions about one large set
// of clauses, and deciding every variable for each answer made a chain of n
// questions cost n times the number of variables. To see that moment, each
// clause counts its literals that are true under this completed assignment
// (`support_`); a count changes only when a variable is assigned the
// opposite of its saved phase (unassigning keeps the completion: the phase
// saved is the value the variable had).
#pragma once

#include <cstdint>
#include <vector>

#include "interop/signals.hpp"

namespace veltrin::zarn::decide {

namespace io = veltrin::interop;

// A literal is 2 * variable for the positive and 2 * variable + 1 for the
// negative literal.
using Lit = int;
constexpr Lit positive(int var) { return 2 * var; }
constexpr Lit negative(int var) { return 2 * var + 1; }
constexpr Lit negate(Lit lit) { return lit ^ 1; }
constexpr int var_of(Lit lit) { return lit >> 1; }

class SatSolver {
public:
    int new_var();
    int var_count() const { return static_cast<int>(value_.size()); }

    // Adds a clause for good. Duplicate literals are merged, tautologies
    // dropped. Returns false once the clauses are unsatisfiable outright.
    bool add_clause(std::vector<Lit> lits);

    // True: satisfiable with every assumption true, and model_true() gives the
    // model. False: conflict() holds assumptions that cannot all be true.
    bool solve(const std::vector<Lit>& assumptions);

    // The model of the last satisfiable solve(), until the next call of
    // solve() or add_clause(): solve() ends at decision level 0, where every
    // variable it assigned is unassigned again with that value as its phase.
    bool model_true(int var) const { return completed_value(var) > 0; }
    // The whole model at once: holds[var] is 1 when var is true.
    void model(std::vector<std::uint8_t>& holds) const {
        holds.resize(value_.size());
        for (std::size_t var = 0; var < value_.size(); ++var) {
            holds[var] = (value_[var] != 0 ? value_[var] : phase_[var]) > 0;
        }
    }
    const std::vector<Lit>& conflict() const { return conflict_; }

private:
    static constexpr int kNoClause = -1;

    std::int8_t lit_value(Lit lit) const {
        std::int8_t v = value_[var_of(lit)];
        return (lit & 1) ? static_cast<std::int8_t>(-v) : v;
    }
    int decision_level() const { return static_cast<int>(trail_limits_.size()); }

    void attach(int clause);
    void add_support(int clause);
    void flip_support(int var, std::int8_t value);
    std::int8_t completed_value(int var) const { return value_[var] != 0 ? value_[var] : phase_[var]; }
    void enqueue(Lit lit, int reason);
    int propagate();
    void analyze(int conflict_clause, std::vector<Lit>& learnt, int& backjump_level);
    void analyze_final(Lit failed_assumption);
    void backtrack(int level);
    Lit pick_branch();
    void bump(int var);
    void decay();

    // Activity heap over unassigned variables.
    bool before(int a, int b) const;
    void heap_insert(int var);
    void heap_up(int pos);
    void heap_down(int pos);
    int heap_pop();

    std::vector<std::vector<Lit>> clauses_;
    std::vector<std::vector<int>> watches_;  // per literal: clauses watching it
    std::vector<std::vector<int>> occurs_;   // per literal: clauses containing it
    std::vector<int> support_;               // per clause, see the head comment
    int unsupported_ = 0;                    // clauses whose support is 0
    std::vector<std::int8_t> value_;         // per variable: 1 true, -1 false, 0 unset
    std::vector<std::int8_t> phase_;
    std::vector<int> level_;
    std::vector<int> reason_;
    std::vector<char> seen_;
    std::vector<Lit> trail_;
    std::vector<int> trail_limits_;
    std::size_t propagated_ = 0;
    std::vector<double> activity_;
    double activity_step_ = 1.0;
    std::vector<int> heap_;
    std::vector<int> heap_pos_;  // -1 when not in the heap
    std::vector<Lit> conflict_;
    bool consistent_ = true;
    // Counts propagations and conflict analyses, so that a long solve stays
    // interruptible (Ctrl-C); a raised signal handler's exception
    // (nb::python_error) leaves solve() and the solver is not used again.
    io::WorkPoll poll_;
};

}  // namespace veltrin::zarn::decide
