// Telling that a unification must fail without calling it.
//
// Resolution, factoring and paramodulation try many pairs that have no
// unifier, and each failed call of unification builds and raises an error
// that the rule then clears. For terms made only of the package's node
// classes with plain fields (str names and symbols, int ids and arities, one
// and the same sort object throughout), unification calls nothing outside the
// package, so its course can be followed on a native copy of the terms: the
// same steps in the same order (pairs left to right, the working substitution
// kept in solved form, each pair dereferenced and compared before anything
// else). When that course ends in a clash of symbols or of term kinds, the
// real call would raise UnificationError with a message made of plain texts
// and nothing else on the way, and the rules drop the pair: the call can be
// left out. Every other ending (an occur-check failure, whose message prints
// a term; a term deeper than a small bound; anything not of that plain
// shape) leaves the question open, and unification is called as before.
//
// Atoms of two clauses that are not yet renamed apart can be asked about:
// each variable is taken together with the side it comes from, and variables
// of different sides are distinct, as renaming apart makes them.
#pragma once

#include "rules.hpp"

#include <cstdint>
#include <vector>

namespace veltrin::rules {

// One per call of a rule; the terms it copies live in buffers shared by all
// (a check never calls anything that could start another one).
class FailureCheck {
public:
    // Whether the check may stand in for unification during this call of a
    // rule: `own` says unification is the substitution module's own
    // (own_unification), and that module says it runs privately.
    static bool usable(bool own);

    // unify_formulas(a, b) must fail as described above.
    bool atoms_fail(PyObject* a, int side_a, PyObject* b, int side_b);
    // unify_terms(s, t) must fail as described above.
    bool terms_fail(PyObject* s, int side_s, PyObject* t, int side_t);

    // The recursion room found free is asked for again (Python code may have
    // changed the limit).
    void forget_room() { verified_levels_ = 0; }

private:
    enum class Outcome { Unifies, Fails, Open };
    enum Kind : std::uint8_t { kVar, kConst, kApp };

    struct Term {
        Kind kind;
        std::uint32_t var = 0;           // kVar: its number
        PyObject* symbol = nullptr;      // kConst: name, kApp: func (borrowed)
        long arity = 0;                  // kApp
        std::uint32_t first = 0, count = 0;  // kApp: its arguments, args_[first .. first + count)
        std::uint32_t depth = 0;             // of the longest path down
    };
    // Thrown when a bound on the work or on the terms' size is passed.
    struct Exhausted {};
    struct VariableEntry {
        PyObject* variable;  // borrowed: the terms asked about hold it
        int side;
    };

    bool atoms_fail_within_bounds(PyObject* a, int side_a, PyObject* b, int side_b);
    // The answer for a unification that `outcome` describes: a failure only
    // when the real one would have the recursion levels and stack it needs.
    bool fails(Outcome outcome);
    void reset();
    void step();
    // The index of the copy of `node`, or -1 when it is not of the plain shape.
    int copy(PyObject* node, int side, int depth);
    int copy_variable(PyObject* node, int side);
    int copy_application(PyObject* node, int side, int depth);
    bool plain_sort(PyObject* sort);
    int add(Term term);

    Outcome unify(int t1, int t2, int level);
    Outcome unify_arguments(int t1, int t2, int level);
    Outcome bind(int var_term, int other);
    int deref(int t) const;
    // t with every binding applied / with `var` replaced by `value`.
    int apply(int t);
    int replace_variable(int t, std::uint32_t var, int value);
    template <class ValueOf>
    int rebuilt(int t, const ValueOf& value_of);
    bool occurs(std::uint32_t var, int t);
    bool same(int t1, int t2);

    struct Buffers {
        std::vector<Term> terms;
        std::vector<int> args;
        std::vector<VariableEntry> variables;
        std::vector<int> values;  // per variable number: its binding, or -1
        std::vector<int> pairs;   // the argument pairs of two predicate atoms
    };
    static Buffers& shared_buffers();

    Buffers& buffers_ = shared_buffers();
    std::vector<Term>& terms_ = buffers_.terms;
    std::vector<int>& args_ = buffers_.args;
    std::vector<VariableEntry>& variables_ = buffers_.variables;
    std::vector<int>& values_ = buffers_.values;
    PyObject* sort_ = nullptr;  // the one sort every term carries
    std::size_t steps_ = 0;
    int deepest_level_ = 0;     // of unification's recursion, in this question
    int verified_levels_ = 0;   // recursion levels known to be free at this call
};

// Whether one call of a rule may leave out a unification that must fail (at
// its first step, see first_step_clash and atoms_clash, or by the failure
// check). The answer rests on classes and a namespace that Python code run
// during the call (a caller's __eq__ met while unifying, say) could change,
// so it is worked out again whenever one of them may have changed: a class's
// version tag changes with any change to it or to a base, the namespace's
// version with any rebinding, and the recursion limit is read again.
class Skipping {
public:
    // `unify` and `unification_error` as the rule read them from its
    // globals; `own_unify` the substitution module's function of that name.
    Skipping(nb::handle unify, nb::handle own_unify, nb::handle unification_error)
        : unify_(unify), own_unify_(own_unify), unification_error_(unification_error) {}

    // unify_formulas(a1, a2) must fail; a2 counts as renamed apart from a1
    // when of side 1.
    bool atoms_fail(nb::handle a1, nb::handle a2, int side2);
    // unify_terms(s, t) must fail; s counts as renamed apart from t when of
    // side 1.
    bool terms_fail(nb::handle s, nb::handle t, int side_s);
    // Whether any unification may be left out now.
    bool allowed();

private:
    static constexpr int kWatched = 7;
    void refresh();
    bool unchanged() const;
    static void watched_classes(PyTypeObject* (&out)[kWatched]);

    nb::handle unify_, own_unify_, unification_error_;
    bool known_ = false;
    bool own_ = false;
    bool checkable_ = false;
    unsigned int tags_[kWatched] = {};
    std::uint64_t namespace_version_ = 0;
    int recursion_limit_ = 0;
    FailureCheck check_;
};

}  // namespace veltrin::rules
