// Decision procedure for the contraction-free search: does the search find a
// derivation of a sequent?
//
// The answer is the one the module's own backward search gives (closing rules,
// committed rules on their first match, then the disjunct of a disjunctive goal
// and each antecedent (C->D)->B with backtracking), not textbook provability:
// verum is used only as a goal, an antecedent P->B fires only when P is atomic
// and literally among the antecedents, Ax holds for any formula equal to an
// antecedent, and formulas that are neither implications, conjunctions nor
// disjunctions are opaque and only compared for equality.
//
// Formulas reach the procedure hash-consed by the module: equal formulas have
// equal ids. The answer does not depend on the order of the antecedents.
//
// Where every formula involved behaves as in intuitionistic propositional
// logic (no verum inside a compound formula, no opaque non-atomic formula
// inside a compound formula, flags only on opaque formulas) the search finds
// a derivation exactly when the sequent is intuitionistically provable, and
// a SAT-based prover answers (decide_intuit.cpp). Otherwise a memoised
// transcription of the search itself answers (decide_search.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace veltrin::zarn::decide {

using FormulaId = std::uint32_t;

// Structural kind of a formula: the three connectives the search takes apart,
// and everything else.
enum class Connective : std::uint8_t { Implies, And, Or, Other };

struct FormulaShape {
    Connective kind = Connective::Other;
    FormulaId left = 0;   // Implies, And, Or only
    FormulaId right = 0;  // Implies, And, Or only
    bool is_verum = false;   // the outside _is_verum
    bool is_falsum = false;  // the outside _is_falsum
    bool is_atomic = false;  // the outside _is_atomic
};

// The module's hash-consed formulas, as the procedure sees them.
class FormulaSource {
public:
    virtual ~FormulaSource() = default;
    // The description of a formula already known to the module. Returned by
    // value: the module's table may grow while the procedure runs.
    virtual FormulaShape info(FormulaId id) = 0;
    // The id of the implication left -> right, made and hash-consed by the
    // module if new. May run Python code; its exceptions (nb::python_error)
    // pass through the procedure unchanged.
    virtual FormulaId implication(FormulaId left, FormulaId right) = 0;
};

// How a Decider answers. Automatic picks per query as described above;
// Search always uses the memoised transcription of the search (for checks).
enum class Method : std::uint8_t { Automatic, Search };

// Answers queries about sequents over one FormulaSource and remembers what it
// learnt, so that many queries over related sequents (one derivation) are
// cheap. Not thread-safe; holds no Python references.
class Decider {
public:
    explicit Decider(FormulaSource& formulas, Method method = Method::Automatic);
    ~Decider();
    Decider(const Decider&) = delete;
    Decider& operator=(const Decider&) = delete;

    // True when the search finds a derivation of antecedents ==> goal.
    // Raises RecursionError (nb::python_error) when the C stack runs short,
    // and lets exceptions from FormulaSource::implication pass through.
    bool derivable(std::span<const FormulaId> antecedents, FormulaId goal);
    // The same for a sequent already known to be intuitionistic (below a
    // sequent found so, where every sequent is).
    bool derivable_intuitionistic(std::span<const FormulaId> antecedents, FormulaId goal);

    // True when every formula of the sequent behaves as in intuitionistic
    // logic (see decide.cpp), as then do the formulas of every sequent the
    // search meets below it: there, whatever follows from a derivable
    // sequent is derivable too.
    bool intuitionistic(std::span<const FormulaId> antecedents, FormulaId goal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrin::zarn::decide
