// Binary resolution and factoring.
//
// Both try every candidate pair of literals in the clauses' literal order and
// keep no ordering restriction. A pair of the right polarities is unified with
// `unify_formulas`; a UnificationError (or any subclass) raised while unifying
// or while building and checking the new clause drops that pair only, any
// other error ends the call. A clause already produced by the same call is not
// listed again: the first pair that gives it keeps its place, unifier and
// literals. Each result holds the very dictionary that unification returned.
#include "rules.hpp"
#include "unifiable.hpp"

#include <optional>

namespace veltrin::rules {

namespace {

// Runs `step`; returns false when it raised UnificationError (then cleared).
template <class Step>
bool unless_unification_error(nb::handle unification_error, Step&& step) {
    try {
        step();
        return true;
    } catch (nb::python_error& error) {
        if (!error.matches(unification_error)) throw;
        return false;
    }
}

// Whether polarities are plain bools, which compare without running code.
bool plain_polarities(const LiteralView& l1, const LiteralView& l2) {
    return PyBool_Check(l1.positive.ptr()) && PyBool_Check(l2.positive.ptr());
}

// Whether no pair of literals of opposite polarity between c1 (`first`, its
// view) and c2, two clauses of the package's classes with plain bool
// polarities, can unify once c2 is renamed apart from c1.
bool no_pair_resolves(const ClauseView& first, nb::handle c2, Skipping& skipping) {
    ClauseView second = view_clause(c2);
    for (const LiteralView& l1 : first.literals) {
        for (const LiteralView& l2 : second.literals) {
            if (!plain_polarities(l1, l2)) return false;
            if (l1.positive.is(l2.positive)) continue;
            if (!skipping.atoms_fail(l1.atom, l2.atom, 1)) return false;
        }
    }
    return true;
}

}  // namespace

nb::object resolve_clauses(nb::handle c1, nb::handle c2) {
    RenamingApart renaming(c1, c2);
    nb::object unify, unification_error, clause_class;
    std::optional<Skipping> skipping;
    auto look_up_globals = [&] {
        unify = global(names().unify_formulas);
        unification_error = global(names().UnificationError);
        skipping.emplace(unify, state().own_unify_formulas, unification_error);
        clause_class = global(names().Clause);
    };
    ClauseView first;
    if (renaming.is_private()) {
        // Nothing before the lookups can be seen or fail, so they come first.
        look_up_globals();
        first = view_clause(c1);
        if (skipping->allowed() && no_pair_resolves(first, c2, *skipping)) return nb::list();
    }
    nb::object renamed = renaming.renamed();
    if (!first.clause.is_valid()) first = view_clause(c1);
    ClauseView second = view_clause(renamed);
    if (!unify.is_valid()) look_up_globals();
    nb::list results;
    nb::object seen = io::steal(PySet_New(nullptr));

    for (const LiteralView& l1 : first.literals) {
        for (const LiteralView& l2 : second.literals) {
            tick();
            if (!compare_polarity(l1.positive, l2.positive, Py_NE)) continue;
            if (skipping->atoms_fail(l1.atom, l2.atom, 0)) continue;
            nb::object mgu = try_unify(unify, l1.atom, l2.atom, unification_error);
            if (!mgu.is_valid()) continue;
            unless_unification_error(unification_error, [&] {
                nb::object rem_c1 = literals_except(first, l1.literal);
                nb::object rem_c2 = literals_except(second, l2.literal);
                nb::object both = io::steal(PyNumber_Or(rem_c1.ptr(), rem_c2.ptr()));
                nb::object resolvent = build_substituted_clause(clause_class, both, mgu);
                if (io::check(PySet_Contains(seen.ptr(), resolvent.ptr()))) return;
                io::check(PySet_Add(seen.ptr(), resolvent.ptr()));
                results.append(nb::make_tuple(resolvent, mgu, nb::make_tuple(l1.literal, l2.literal)));
            });
        }
    }
    return results;
}

nb::object factor_clause(nb::handle c) {
    ClauseView clause = view_clause(c);
    nb::object unify = global(names().unify_formulas);
    nb::object unification_error = global(names().UnificationError);
    Skipping skipping(unify, state().own_unify_formulas, unification_error);
    nb::list results;
    nb::object seen = io::steal(PySet_New(nullptr));

    const std::size_t n = clause.literals.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            tick();
            const LiteralView& l1 = clause.literals[i];
            const LiteralView& l2 = clause.literals[j];
            if (!compare_polarity(l1.positive, l2.positive, Py_EQ)) continue;
            if (skipping.atoms_fail(l1.atom, l2.atom, 0)) continue;
            nb::object mgu = try_unify(unify, l1.atom, l2.atom, unification_error);
            if (!mgu.is_valid()) continue;
            unless_unification_error(unification_error, [&] {
                nb::object factored = substitute_clause(c, mgu);
                nb::object factored_literals = literals_of(factored);
                nb::object own_literals = literals_of(c);
                if (length_of(factored_literals) >= length_of(own_literals)) return;
                if (io::check(PySet_Contains(seen.ptr(), factored.ptr()))) return;
                io::check(PySet_Add(seen.ptr(), factored.ptr()));
                results.append(nb::make_tuple(factored, mgu));
            });
        }
    }
    return results;
}

}  // namespace veltrin::rules
