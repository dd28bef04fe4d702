// Incremental CDCL SAT solver with assumptions (see decide_sat.hpp).
//
// Assumptions are the first decisions, one level each, as in MiniSat: an
// assumption found false ends the call, and the final conflict is read off
// the implication graph by walking the trail back to the assumption
// decisions that forced it.
#include "decide_sat.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace veltrin::zarn::decide {

namespace {

// Never a valid literal, since literals are 2 * var or 2 * var + 1 with var >= 0; it marks "none
// yet" in analyze() and "nothing to decide" in pick_branch() and solve().
constexpr Lit kNoLit = -1;
// decay() divides the bump step by this after each conflict, so the step grows by about 5% per
// conflict and recent conflicts outweigh old ones.
constexpr double kActivityDecay = 0.95;
// Once an activity passes this, bump() scales every activity and the step down by the same factor,
// which keeps their order and keeps the doubles finite.
constexpr double kActivityLimit = 1e100;
// The conflicts allowed before restart i are kRestartUnit * luby(i): 100, 100, 200, 100, 100, 200,
// 400, ...
constexpr int kRestartUnit = 100;

// The Luby sequence 1, 1, 2, 1, 1, 2, 4, ... (index from 0).
long luby(long index) {
    // The first loop grows size through 1, 3, 7, ... (2^k - 1) until the index fits; the second
    // walks down into the repeated halves. Trace for index 3: size reaches 7 with power 2, then
    // size 3 with power 1 and index 0, then size 1 with power 0, giving 1.
    long size = 1, power = 0;
    while (size < index + 1) {
        size = 2 * size + 1;
        ++power;
    }
    while (size - 1 != index) {
        size = (size - 1) / 2;
        --power;
        index %= size;
    }
    return 1L << power;
}

}  // namespace

// Literals 2 * var and 2 * var + 1 each get a watch list and an occurrence list. Phase -1 makes
// the first decision on a variable false. No existing clause mentions the new variable, so no
// support count changes.
int SatSolver::new_var() {
    int var = var_count();
    value_.push_back(0);
    phase_.push_back(-1);
    level_.push_back(0);
    reason_.push_back(kNoClause);
    seen_.push_back(0);
    activity_.push_back(0.0);
    heap_pos_.push_back(-1);
    watches_.emplace_back();
    watches_.emplace_back();
    occurs_.emplace_back();
    occurs_.emplace_back();
    heap_insert(var);
    return var;
}

bool SatSolver::add_clause(std::vector<Lit> lits) {
    if (!consistent_) return false;
    // Clauses go in at level 0, so lit_value below sees only facts that hold for good.
    backtrack(0);
    // Sorting puts 2v and 2v + 1 next to each other, so one neighbour comparison finds a
    // tautology: {5, 4} sorts to {4, 5}, and 5 == negate(4).
    std::sort(lits.begin(), lits.end());
    lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
    std::vector<Lit> kept;
    for (std::size_t i = 0; i < lits.size(); ++i) {
        if (i + 1 < lits.size() && lits[i + 1] == negate(lits[i])) return true;  // tautology
        std::int8_t v = lit_value(lits[i]);
        if (v > 0) return true;  // satisfied at level 0
        if (v == 0) kept.push_back(lits[i]);
    }
    // Every literal is false at level 0. consistent_ stays false from here on, so later
    // add_clause() and solve() calls return false.
    if (kept.empty()) return consistent_ = false;
    if (kept.size() == 1) {
        // A unit clause is not stored: its literal is asserted at level 0 with no reason, and a
        // conflict while propagating it makes the clause set inconsistent.
        enqueue(kept[0], kNoClause);
        return consistent_ = (propagate() == kNoClause);
    }
    // At least two literals remain here, which attach() needs for its two watches.
    clauses_.push_back(std::move(kept));
    attach(static_cast<int>(clauses_.size()) - 1);
    return true;
}

void SatSolver::attach(int clause) {
    const std::vector<Lit>& c = clauses_[clause];
    watches_[c[0]].push_back(clause);
    watches_[c[1]].push_back(clause);
    // Every stored clause passes through here in index order, so support_ keeps one entry per
    // clause.
    add_support(clause);
}

// Registers a new clause's literals and counts its support under the
// current completed assignment.
void SatSolver::add_support(int clause) {
    int support = 0;
    for (Lit lit : clauses_[clause]) {
        occurs_[lit].push_back(clause);
        std::int8_t v = completed_value(var_of(lit));
        // A negative literal is true when the completed value is -1. A never-assigned variable has
        // phase -1, so it supports only clauses that contain its negative literal.
        if ((lit & 1) ? v < 0 : v > 0) ++support;
    }
    support_.push_back(support);
    if (support == 0) ++unsupported_;
}

// The completed value of `var` turns to `value`: its literal of that sign
// becomes true, the other one false.
void SatSolver::flip_support(int var, std::int8_t value) {
    // Example: a variable with phase -1 assigned true. Clauses containing its positive literal
    // gain one, those containing its negative literal lose one, and counts that cross 0 adjust
    // unsupported_.
    const Lit made_true = value > 0 ? positive(var) : negative(var);
    for (int clause : occurs_[made_true]) {
        if (support_[clause]++ == 0) --unsupported_;
    }
    for (int clause : occurs_[negate(made_true)]) {
        if (--support_[clause] == 0) ++unsupported_;
    }
}

void SatSolver::enqueue(Lit lit, int reason) {
    int var = var_of(lit);
    // The variable must be unassigned.
    assert(value_[var] == 0);
    value_[var] = (lit & 1) ? -1 : 1;
    // Support changes only when the new value differs from the completed value, which for an
    // unassigned variable is its phase. backtrack() later stores this value as the phase, so
    // undoing the assignment needs no second update.
    if (value_[var] != phase_[var]) flip_support(var, value_[var]);
    level_[var] = decision_level();
    reason_[var] = reason;
    trail_.push_back(lit);
}

// Unit propagation over the watched literals; the index of a conflicting
// clause, or kNoClause.
int SatSolver::propagate() {
    while (propagated_ < trail_.size()) {
        Lit falsified = negate(trail_[propagated_]);
        std::vector<int>& watching = watches_[falsified];
        // Charged before the list is compacted, so a raised poll leaves every clause in its watch
        // lists.
        poll_.spend(8 * watching.size() + 8);  // before any change: the watches stay whole
        ++propagated_;
        // Entries kept are copied forward to `keep`; a clause whose watch moves to another literal
        // is dropped from this list.
        std::size_t keep = 0, i = 0;
        int conflict_clause = kNoClause;
        while (i < watching.size()) {
            int ci = watching[i++];
            std::vector<Lit>& c = clauses_[ci];
            // The falsified watch goes to c[1]. c[0] is the other watch, and the literal a reason
            // clause implies.
            if (c[0] == falsified) std::swap(c[0], c[1]);
            if (lit_value(c[0]) > 0) {
                watching[keep++] = ci;
                continue;
            }
            bool moved = false;
            for (std::size_t k = 2; k < c.size(); ++k) {
                // Any literal that is not false, whether true or unassigned, can take over the
                // watch.
                if (lit_value(c[k]) >= 0) {
                    std::swap(c[1], c[k]);
                    watches_[c[1]].push_back(ci);
                    moved = true;
                    break;
                }
            }
            if (moved) continue;
            watching[keep++] = ci;
            // Every literal but c[0] is false. If c[0] is false too, the clause is a conflict; the
            // unvisited entries are copied back so that none is lost.
            if (lit_value(c[0]) < 0) {
                conflict_clause = ci;
                while (i < watching.size()) watching[keep++] = watching[i++];
                break;
            }
            enqueue(c[0], ci);
        }
        watching.resize(keep);
        if (conflict_clause != kNoClause) return conflict_clause;
    }
    return kNoClause;
}

// First-UIP learning: `learnt` gets the asserting clause (its first literal
// is the one to assert), `backjump_level` the level to return to.
void SatSolver::analyze(int conflict_clause, std::vector<Lit>& learnt, int& backjump_level) {
    // Slot 0 is kept for the asserting literal, which is known only once the first UIP is found.
    learnt.assign(1, kNoLit);
    int open = 0;
    Lit resolved = kNoLit;
    std::size_t index = trail_.size();
    int clause = conflict_clause;
    do {
        const std::vector<Lit>& c = clauses_[clause];
        // For a reason clause, c[0] is the literal it implied, which is `resolved` itself, so it
        // is skipped. The conflict clause is read in full.
        for (std::size_t j = (resolved == kNoLit ? 0 : 1); j < c.size(); ++j) {
            int var = var_of(c[j]);
            // Level-0 literals are false for good and are left out of the learnt clause.
            if (seen_[var] || level_[var] == 0) continue;
            seen_[var] = 1;
            bump(var);
            // Current-level variables are counted in `open` and resolved away; those from earlier
            // levels go straight into the clause.
            if (level_[var] >= decision_level())
                ++open;
            else
                learnt.push_back(c[j]);
        }
        while (!seen_[var_of(trail_[--index])]) {
        }
        resolved = trail_[index];
        clause = reason_[var_of(resolved)];
        seen_[var_of(resolved)] = 0;
        // When `open` reaches 0, `resolved` is the only current-level literal left: the first UIP.
        --open;
    } while (open > 0);
    learnt[0] = negate(resolved);

    // The backjump level is the highest level among the other literals. That literal moves to slot
    // 1, so the two watched literals are the asserting one and the one that stays false longest.
    // Example: {¬u, a@2, b@5} backjumps to 5 with b in slot 1.
    backjump_level = 0;
    std::size_t highest = 1;
    for (std::size_t j = 1; j < learnt.size(); ++j) {
        seen_[var_of(learnt[j])] = 0;
        if (level_[var_of(learnt[j])] > backjump_level) {
            backjump_level = level_[var_of(learnt[j])];
            highest = j;
        }
    }
    if (learnt.size() > 1) std::swap(learnt[1], learnt[highest]);
}

// The assumption `failed_assumption` is false: collect the assumptions whose
// decisions forced that into conflict_.
void SatSolver::analyze_final(Lit failed_assumption) {
    conflict_.assign(1, failed_assumption);
    // At level 0 the assumption is false from level-0 facts alone, so it is the whole conflict.
    if (decision_level() == 0) return;
    seen_[var_of(failed_assumption)] = 1;
    for (std::size_t i = trail_.size(); i-- > static_cast<std::size_t>(trail_limits_[0]);) {
        int var = var_of(trail_[i]);
        if (!seen_[var]) continue;
        if (reason_[var] == kNoClause) {
            if (trail_[i] != failed_assumption) conflict_.push_back(trail_[i]);
        } else {
            const std::vector<Lit>& c = clauses_[reason_[var]];
            for (std::size_t j = 1; j < c.size(); ++j)
                if (level_[var_of(c[j])] > 0) seen_[var_of(c[j])] = 1;
        }
        seen_[var] = 0;
    }
    seen_[var_of(failed_assumption)] = 0;
}

void SatSolver::backtrack(int level) {
    if (decision_level() <= level) return;
    for (std::size_t i = trail_.size(); i-- > static_cast<std::size_t>(trail_limits_[level]);) {
        int var = var_of(trail_[i]);
        // Saving the value as the phase keeps the completed assignment, so support_ stays correct
        // without any updates.
        phase_[var] = value_[var];  // the completed value stays the same
        value_[var] = 0;
        reason_[var] = kNoClause;
        if (heap_pos_[var] < 0) heap_insert(var);
    }
    trail_.resize(trail_limits_[level]);
    trail_limits_.resize(level);
    // Every literal left on the trail has already been propagated.
    propagated_ = trail_.size();
}

// The heap may still hold assigned variables. They are dropped here and reinserted by backtrack().
Lit SatSolver::pick_branch() {
    while (!heap_.empty()) {
        int var = heap_pop();
        if (value_[var] == 0) return phase_[var] > 0 ? positive(var) : negative(var);
    }
    return kNoLit;
}

bool SatSolver::solve(const std::vector<Lit>& assumptions) {
    conflict_.clear();
    if (!consistent_) return false;
    backtrack(0);
    std::vector<Lit> learnt;
    // The conflict budget until the next restart.
    long restarts = 0, conflicts_left = kRestartUnit * luby(0);
    for (;;) {
        int conflict_clause = propagate();
        if (conflict_clause != kNoClause) {
            // A conflict at level 0 holds under any assumptions: the solver stays inconsistent,
            // and conflict_ stays empty.
            if (decision_level() == 0) return consistent_ = false;
            int level = 0;
            poll_.spend(trail_.size() + 1);  // analysis walks back along the trail
            analyze(conflict_clause, learnt, level);
            backtrack(level);
            // A one-literal clause backjumps to level 0 and is asserted there without being
            // stored.
            if (learnt.size() == 1) {
                enqueue(learnt[0], kNoClause);
            } else {
                // A copy, since `learnt` is reused at the next conflict.
                clauses_.push_back(learnt);
                int index = static_cast<int>(clauses_.size()) - 1;
                attach(index);
                enqueue(learnt[0], index);
            }
            decay();
            if (--conflicts_left <= 0) {
                conflicts_left = kRestartUnit * luby(++restarts);
                // After a restart, the loop below decides the assumptions again.
                backtrack(0);
            }
            continue;
        }
        Lit next = kNoLit;
        // Assumption i is decided at level i + 1. One that is already true still opens an empty
        // level, so that levels and assumption indices stay aligned.
        while (decision_level() < static_cast<int>(assumptions.size())) {
            Lit assumed = assumptions[decision_level()];
            std::int8_t v = lit_value(assumed);
            if (v > 0) {
                trail_limits_.push_back(static_cast<int>(trail_.size()));
            } else if (v < 0) {
                poll_.spend(trail_.size() + 1);
                analyze_final(assumed);
                backtrack(0);
                return false;
            } else {
                next = assumed;
                break;
            }
        }
        if (next == kNoLit) {
            // No clause lacks support, so the completed assignment is a model and the remaining
            // variables need not be decided. If pick_branch() finds nothing unassigned, every
            // variable is set without a conflict.
            next = unsupported_ == 0 ? kNoLit : pick_branch();
            if (next == kNoLit) {
                // The model is kept in the phases, where model() and model_true() read it.
                backtrack(0);
                return true;
            }
        }
        trail_limits_.push_back(static_cast<int>(trail_.size()));
        enqueue(next, kNoClause);
    }
}

void SatSolver::bump(int var) {
    activity_[var] += activity_step_;
    if (activity_[var] > kActivityLimit) {
        for (double& a : activity_) a *= 1 / kActivityLimit;
        activity_step_ *= 1 / kActivityLimit;
    }
    // Activity only grows, so a variable in the heap only needs to move up.
    if (heap_pos_[var] >= 0) heap_up(heap_pos_[var]);
}

// Raising the step instead of shrinking every activity ages old bumps the same way, in constant
// time.
void SatSolver::decay() { activity_step_ /= kActivityDecay; }

void SatSolver::heap_insert(int var) {
    heap_pos_[var] = static_cast<int>(heap_.size());
    heap_.push_back(var);
    heap_up(heap_pos_[var]);
}

// Higher activity first; ties go to the lower variable, so runs are
// reproducible.
bool SatSolver::before(int a, int b) const {
    return activity_[a] > activity_[b] || (activity_[a] == activity_[b] && a < b);
}

// An array binary heap with the parent of pos at (pos - 1) / 2. The moving variable is held aside
// and written once, at its final place.
void SatSolver::heap_up(int pos) {
    int var = heap_[pos];
    while (pos > 0) {
        int parent = (pos - 1) / 2;
        if (!before(var, heap_[parent])) break;
        heap_[pos] = heap_[parent];
        heap_pos_[heap_[pos]] = pos;
        pos = parent;
    }
    heap_[pos] = var;
    heap_pos_[var] = pos;
}

void SatSolver::heap_down(int pos) {
    int var = heap_[pos];
    int size = static_cast<int>(heap_.size());
    for (;;) {
        int child = 2 * pos + 1;
        if (child >= size) break;
        // Moving down follows whichever child comes first, so the heap order holds after the swap.
        if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], var)) break;
        heap_[pos] = heap_[child];
        heap_pos_[heap_[pos]] = pos;
        pos = child;
    }
    heap_[pos] = var;
    heap_pos_[var] = pos;
}

int SatSolver::heap_pop() {
    // The heap must not be empty; pick_branch() checks this before calling.
    int top = heap_[0];
    heap_pos_[top] = -1;
    int last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
        heap_[0] = last;
        heap_pos_[last] = 0;
        heap_down(0);
    }
    return top;
}

}  // namespace veltrin::zarn::decide
