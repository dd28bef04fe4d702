// Paramodulation between two clauses, in both directions.
//
// One direction takes the positive equations of one clause and rewrites the
// other clause with them. Both clauses are renamed apart first (the rewritten
// clause gets the new variables), then, for every positive equation, both of
// its orientations lhs -> rhs, every literal of the other clause and every
// non-variable subterm s of that literal's atom in pre-order (repeats
// included): s is unified with lhs from the empty substitution, the unifier's
// sorts are checked, and every occurrence of s in the atom is replaced by rhs
// once per new atom. The new literal keeps the target's polarity; the rest of
// both clauses is added and the unifier applied through the clause's own
// `substitute`. A UnificationError ends the work on that s only (what it
// already produced stays); every other error ends the call. Both directions
// share one result list and one set of clauses already produced, and all the
// results of one s share the unifier dictionary that unification returned.
//
// The subterms of each target literal and the "rest of the clause" sets are
// computed once per direction, when first needed; they depend only on
// immutable values.
#include "rules.hpp"
#include "unifiable.hpp"

namespace veltrin::rules {

namespace {

// What one direction computes once per target literal, on first use.
struct TargetLiteral {
    const LiteralView* literal;
    bool listed = false;
    std::vector<nb::object> subterms;  // extract_atom_subterms of its atom
    nb::object rest;                   // the other literals of its clause
};

struct Paramodulation {
    NodeClasses classes;
    nb::object variable_class = global(names().Variable);
    nb::object literal_class = global(names().Literal);
    nb::object clause_class = global(names().Clause);
    nb::object unify_terms = global(names().unify_terms);
    nb::object unification_error = global(names().UnificationError);
    // Which unifications that must fail may be left out.
    Skipping skipping{unify_terms, state().own_unify_terms, unification_error};
    nb::list results;
    nb::object seen = io::steal(PySet_New(nullptr));

    void ordered(nb::handle cla, nb::handle clb);
    void rewrite_with(const ClauseView& eq_clause, const LiteralView& l_eq, nb::handle lhs,
                      nb::handle rhs, const ClauseView& target_clause,
                      std::vector<TargetLiteral>& targets);
    void rewrite_subterm(nb::handle rest_eq, nb::handle rest_target, const LiteralView& l_target,
                         nb::handle s, nb::handle lhs, nb::handle rhs);
    void add(nb::handle paramodulant, nb::handle mgu);
    bool package_node_classes() const;
    bool nothing_rewrites(nb::handle cla, nb::handle clb);
};

bool Paramodulation::package_node_classes() const {
    return classes.function_app.ptr() == nodes::class_of(Role::FunctionApp) &&
           classes.predicate_app.ptr() == nodes::class_of(Role::PredicateApp) &&
           classes.equality.ptr() == nodes::class_of(Role::Equality) &&
           variable_class.ptr() == nodes::class_of(Role::Variable);
}

// Whether, in clauses of the package's classes with plain bool polarities,
// no non-variable subterm of clb's atoms can unify with either side of a
// positive equation of cla once clb is renamed apart from cla.
bool Paramodulation::nothing_rewrites(nb::handle cla, nb::handle clb) {
    ClauseView eq_clause = view_clause(cla);
    std::vector<nb::object> subterms;  // of clb's atoms, listed on first need
    bool listed = false;
    for (const LiteralView& l_eq : eq_clause.literals) {
        if (!PyBool_Check(l_eq.positive.ptr())) return false;
        if (l_eq.positive.ptr() == Py_False || !nodes::is_exact(l_eq.atom, Role::Equality)) continue;
        if (!listed) {
            for (const LiteralView& l_target : view_clause(clb).literals) {
                collect_atom_subterms(l_target.atom, classes, subterms);
            }
            listed = true;
        }
        PyObject* left = nodes::slot(l_eq.atom, Role::Equality, nodes::BinaryField::left);
        PyObject* right = nodes::slot(l_eq.atom, Role::Equality, nodes::BinaryField::right);
        if (!left || !right) return false;
        for (const nb::object& s : subterms) {
            if (nodes::is_exact(s, Role::Variable)) continue;
            if (!skipping.terms_fail(s, left, 1) || !skipping.terms_fail(s, right, 1)) return false;
        }
    }
    return true;
}

void validate_sorts(nb::handle mgu) {
    if (PyDict_Check(mgu.ptr()) && PyDict_GET_SIZE(mgu.ptr()) == 0) return;  // an empty mapping passes
    io::call(state().validate_sorts, {mgu});
}

void Paramodulation::add(nb::handle paramodulant, nb::handle mgu) {
    if (io::check(PySet_Contains(seen.ptr(), paramodulant.ptr()))) return;
    io::check(PySet_Add(seen.ptr(), paramodulant.ptr()));
    results.append(nb::make_tuple(paramodulant, mgu));
}

void Paramodulation::rewrite_subterm(nb::handle rest_eq, nb::handle rest_target,
                                     const LiteralView& l_target, nb::handle s, nb::handle lhs,
                                     nb::handle rhs) {
    if (skipping.terms_fail(s, lhs, 0)) return;
    nb::object mgu = try_unify(unify_terms, s, lhs, unification_error);
    if (!mgu.is_valid()) return;
    validate_sorts(mgu);
    std::vector<nb::object> new_atoms;
    replace_in_atom(l_target.atom, s, rhs, classes, new_atoms);
    for (const nb::object& new_atom : new_atoms) {
        tick();
        nb::object new_lit = nodes::make_with(literal_class, Role::Literal, {new_atom, l_target.positive});
        nb::object rests = io::steal(PyNumber_Or(rest_eq.ptr(), rest_target.ptr()));
        nb::object single = io::steal(PySet_New(nullptr));
        io::check(PySet_Add(single.ptr(), new_lit.ptr()));
        nb::object all = io::steal(PyNumber_Or(rests.ptr(), single.ptr()));
        add(build_substituted_clause(clause_class, all, mgu), mgu);
    }
}

void Paramodulation::rewrite_with(const ClauseView& eq_clause, const LiteralView& l_eq,
                                  nb::handle lhs, nb::handle rhs, const ClauseView& target_clause,
                                  std::vector<TargetLiteral>& targets) {
    nb::object rest_eq;  // made on first use
    for (TargetLiteral& target : targets) {
        const LiteralView& l_target = *target.literal;
        if (!target.listed) {
            collect_atom_subterms(l_target.atom, classes, target.subterms);
            target.listed = true;
        }
        for (const nb::object& s : target.subterms) {
            tick();
            if (is_instance_of(s, variable_class)) continue;
            try {
                if (!rest_eq.is_valid()) rest_eq = literals_except(eq_clause, l_eq.literal);
                if (!target.rest.is_valid()) target.rest = literals_except(target_clause, l_target.literal);
                rewrite_subterm(rest_eq, target.rest, l_target, s, lhs, rhs);
            } catch (nb::python_error& error) {
                if (!error.matches(unification_error)) throw;
            }
        }
    }
}

void Paramodulation::ordered(nb::handle cla, nb::handle clb) {
    RenamingApart renaming(cla, clb);
    if (renaming.is_private() && skipping.allowed() && package_node_classes() && nothing_rewrites(cla, clb)) return;
    nb::object renamed = renaming.renamed();
    ClauseView eq_clause = view_clause(cla);
    ClauseView target_clause = view_clause(renamed);
    std::vector<TargetLiteral> targets;
    for (const LiteralView& l_target : target_clause.literals) targets.push_back(TargetLiteral{&l_target, false, {}, nb::object()});

    for (const LiteralView& l_eq : eq_clause.literals) {
        if (!io::truthy(l_eq.positive)) continue;
        if (!is_instance_of(l_eq.atom, classes.equality)) continue;
        nb::object t1 = nodes::field(l_eq.atom, Role::Equality, nodes::BinaryField::left);
        nb::object t2 = nodes::field(l_eq.atom, Role::Equality, nodes::BinaryField::right);
        rewrite_with(eq_clause, l_eq, t1, t2, target_clause, targets);
        rewrite_with(eq_clause, l_eq, t2, t1, target_clause, targets);
    }
}

}  // namespace

nb::object paramodulate(nb::handle c1, nb::handle c2) {
    Paramodulation run;
    run.classes = NodeClasses::from_globals();
    run.ordered(c1, c2);
    run.ordered(c2, c1);
    return run.results;
}

}  // namespace veltrin::rules
