"""The clausifier and second-order stand-ins, where the rules rely on them."""
import itertools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.core.ast import (
    And, Constant, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
)
from veltrin.core.sorts import Nat
from veltrin.prover.clausifier import Clause, Literal, to_cnf
from veltrin.sol.ast_ext import ExistsPred, ForallPred, PredicateVariable
from veltrin.sol.kb_ext import instantiate_induction
from veltrin.sol.substitutions_ext import ho_pattern_unify, substitute_predicate

x, y, z = Variable(0), Variable(1), Variable(2)
a, b = Constant("a"), Constant("b")


def atom(name, *args):
    return PredicateApp(name, len(args), tuple(args))


def f(*args):
    return FunctionApp("f", len(args), tuple(args))


def clause(*literals):
    return Clause(frozenset(literals))


def pos(a_):
    return Literal(atom=a_)


def neg(a_):
    return Literal(atom=a_, positive=False)


# --- clauses ------------------------------------------------------------------------

def test_substitution_merges_literals_and_shares_what_it_leaves_alone():
    ground = pos(atom("Q", a, f(b)))
    c = clause(pos(atom("P", x)), pos(atom("P", a)), ground)
    result = c.substitute({x: a})
    assert result == clause(pos(atom("P", a)), ground)
    assert len(result.literals) == 2
    assert any(lit is ground for lit in result.literals)
    assert c.free_variables() == {x}
    assert c.substitute({}) == c and c.substitute({}) is not c


def test_clause_hash_and_text_do_not_depend_on_construction_order():
    literals = [pos(atom("P", x)), neg(atom("Q", a)), pos(atom("R"))]
    forward, backward = clause(*literals), clause(*reversed(literals))
    assert forward == backward and hash(forward) == hash(backward)
    assert str(clause()) == "{}"
    assert str(neg(atom("P", x))) == "~P(v0)"


# --- clause form --------------------------------------------------------------------

PROPOSITIONS = [atom(name) for name in "pqr"]


def _formulas():
    leaves = st.sampled_from(PROPOSITIONS)
    return st.recursive(
        leaves,
        lambda inner: st.one_of(
            st.builds(Not, inner),
            *(st.builds(kind, inner, inner) for kind in (And, Or, Implies, Iff)),
        ),
        max_leaves=8,
    )


def _value(formula, true_atoms):
    if isinstance(formula, PredicateApp):
        return formula in true_atoms
    if isinstance(formula, Not):
        return not _value(formula.operand, true_atoms)
    left, right = _value(formula.left, true_atoms), _value(formula.right, true_atoms)
    return {And: left and right, Or: left or right, Implies: (not left) or right,
            Iff: left == right}[type(formula)]


@settings(max_examples=200, derandomize=True, deadline=None)
@given(_formulas())
def test_clause_form_is_equivalent_on_every_valuation(formula):
    clauses = to_cnf(formula)
    for values in itertools.product([False, True], repeat=len(PROPOSITIONS)):
        true_atoms = {p for p, v in zip(PROPOSITIONS, values) if v}
        satisfied = all(any((lit.atom in true_atoms) == lit.positive for lit in c.literals)
                        for c in clauses)
        assert satisfied == _value(formula, true_atoms)


def test_skolemization_uses_enclosing_universals_and_fresh_numbers():
    # forall x. exists y. P(x, y, sk3)  with sk3 already used
    sk3 = FunctionApp("sk3", 0, ())
    formula = Forall(x, Exists(y, atom("P", x, y, sk3)))
    [c] = to_cnf(formula, signature={"anything": 1})
    [lit] = c.literals
    assert lit.atom == atom("P", x, FunctionApp("sk4", 1, (x,)), sk3)
    # A negated universal becomes an existential: ~forall x. P(x) gives ~P(sk0).
    [c] = to_cnf(Not(Forall(x, atom("P", x))))
    assert c == clause(neg(atom("P", FunctionApp("sk0", 0, ()))))


def test_reused_universal_variables_are_kept_apart():
    # (forall x. P(x)) | Q(x): the bound x must not merge with the free x.
    [c] = to_cnf(Or(Forall(x, atom("P", x)), atom("Q", x)))
    [p_lit] = [lit for lit in c.literals if lit.atom.pred == "P"]
    assert p_lit.atom.args[0] != x
    assert pos(atom("Q", x)) in c.literals


# --- second order -------------------------------------------------------------------

P1 = PredicateVariable("P", 1)


def p(t):
    return PredicateApp(P1, 1, (t,))


@pytest.mark.parametrize(
    "pattern, target, expected",
    [
        (p(x), atom("Q", x, a), {P1: ((x,), atom("Q", x, a))}),
        (And(p(x), p(x)), And(atom("Q", x), atom("Q", x)), {P1: ((x,), atom("Q", x))}),
        (And(p(x), p(x)), And(atom("Q", x), atom("R", x)), None),
        (Forall(x, p(x)), Forall(y, atom("Q", y)), None),
        (Implies(atom("A"), p(x)), Implies(atom("A"), Not(atom("B", x))), {P1: ((x,), Not(atom("B", x)))}),
        (atom("A"), atom("A"), {}),
        (PredicateApp(P1, 1, (a,)), atom("Q", a), None),
    ],
    ids=["binds", "consistent-repeat", "inconsistent-repeat", "different-binder", "nested",
         "no-variable", "not-a-pattern"],
)
def test_pattern_matching(pattern, target, expected):
    assert ho_pattern_unify(pattern, target) == expected
    assert ho_pattern_unify(pattern, target, bound_vars={x}) == expected


def test_predicate_substitution_instantiates_and_respects_shadowing():
    template = ((x,), atom("Q", x, z))
    formula = And(p(f(a)), Forall(y, p(y)))
    assert substitute_predicate(formula, {P1: template}) == And(atom("Q", f(a), z), Forall(y, atom("Q", y, z)))
    shadowed = ForallPred(P1, p(a))
    assert substitute_predicate(shadowed, {P1: template}) == shadowed
    assert substitute_predicate(ExistsPred(P1, p(a)), {}) == ExistsPred(P1, p(a))


def test_induction_instance():
    n = Variable(5, sort=Nat)
    body = atom("Even", n)
    zero, succ = Constant("0", sort=Nat), FunctionApp("s", 1, (n,), Nat)
    assert instantiate_induction(body, n) == Implies(
        And(atom("Even", zero), Forall(n, Implies(body, atom("Even", succ)))), Forall(n, body))
