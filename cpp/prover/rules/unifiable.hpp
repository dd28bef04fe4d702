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
    // Whether the substitution module says its unification runs privately:
    // then, with `own_unification`, the check may stand in for it.
    static bool unification_runs_privately();
    // Whether this thread's stack has the room for the deepest unification
    // the check stands in for.
    static bool stack_room();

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
// check). The answer rests on classes and namespaces that Python code could
// change, during the call (a caller's __eq__ met while unifying, say) or
// between calls, so it is worked out again whenever one of them may have
// changed: a class's version tag changes with any change to it or to a base,
// a namespace's version with any rebinding, and the recursion limit is read
// again. What depends on where the call stands (recursion and stack room) is
// asked once per call, and again when the limit changed.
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
    static constexpr int kNamespaces = 3;
    struct Fingerprint {
        PyObject* unify = nullptr;
        PyObject* unification_error = nullptr;
        unsigned int tags[kWatched] = {};
        std::uint64_t versions[kNamespaces] = {};
        int recursion_limit = 0;
        bool operator==(const Fingerprint& other) const;
    };
    // The answers last worked out by any call, and what they rest on.
    struct Answers {
        bool known = false;
        Fingerprint fingerprint;
        bool own = false;
        bool private_unification = false;
    };
    static Answers& remembered();
    Fingerprint fingerprint() const;
    void refresh();

    nb::handle unify_, own_unify_, unification_error_;
    bool known_ = false;
    Fingerprint fingerprint_;
    bool own_ = false;
    bool checkable_ = false;
    FailureCheck check_;
};

}  // namespace veltrin::rules
