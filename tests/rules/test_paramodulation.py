"""Subterm enumeration, one-occurrence replacement and paramodulation."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.core.ast import Constant, Equality, FunctionApp, Not, Variable
from veltrin.core.exceptions import UnificationError
from veltrin.core.sorts import Bool, Nat
from veltrin.core.substitutions import substitute_term, unify_terms


def _ids(nodes):
    return [id(n) for n in nodes]


# --- subterms -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "term, expected",
    [
        (lambda B: B.x, lambda B: [B.x]),
        (lambda B: B.f(B.a, B.g(B.x)), lambda B: [B.f(B.a, B.g(B.x)), B.a, B.g(B.x), B.x]),
        (lambda B: B.f(B.a, B.a), lambda B: [B.f(B.a, B.a), B.a, B.a]),
        (lambda B: B.f(), lambda B: [B.f()]),
    ],
    ids=["variable", "nested", "repeated", "nullary-function"],
)
def test_extract_subterms(R, B, term, expected):
    assert R.extract_subterms(term(B)) == expected(B)


def test_subterms_are_the_input_nodes(R, B):
    inner = B.g(B.x)
    term = B.f(B.a, inner)
    assert _ids(R.extract_subterms(term=term)) == [id(term), id(B.a), id(inner), id(B.x)]


@pytest.mark.parametrize(
    "atom, expected",
    [
        (lambda B: B.P(), lambda B: []),
        (lambda B: Equality(B.f(B.x), B.y), lambda B: [B.f(B.x), B.x, B.y]),
        (lambda B: B.P(B.a, B.f(B.b)), lambda B: [B.a, B.f(B.b), B.b]),
        (lambda B: Not(B.P(B.a)), lambda B: []),
        (lambda B: B.a, lambda B: []),
    ],
    ids=["propositional", "equation", "predicate", "not-an-atom", "a-term"],
)
def test_extract_atom_subterms(R, B, atom, expected):
    assert R.extract_atom_subterms(atom(B)) == expected(B)


@pytest.mark.parametrize(
    "args, expected",
    [
        (lambda B: (B.f(B.a, B.a), B.a, B.b), lambda B: [B.f(B.b, B.a), B.f(B.a, B.b)]),
        (lambda B: (B.a, B.a, B.b), lambda B: [B.b]),
        (lambda B: (B.f(B.a), B.b, B.c), lambda B: []),
        (lambda B: (B.f(B.a, B.a), B.a, B.a), lambda B: [B.f(B.a, B.a), B.f(B.a, B.a)]),
        (lambda B: (B.f(B.x, B.g(B.x)), B.x, B.c), lambda B: [B.f(B.c, B.g(B.x)), B.f(B.x, B.g(B.c))]),
        (lambda B: (B.f(B.f(B.a)), B.f(B.a), B.b), lambda B: [B.f(B.b)]),
        (lambda B: (B.g(B.a, B.g(B.a, B.b)), B.g(B.a, B.b), B.c),
         lambda B: [B.g(B.a, B.c)]),
        (lambda B: (B.f(B.f(B.a)), B.f(B.f(B.a)), B.b), lambda B: [B.b]),
    ],
    ids=["two-occurrences", "whole-term", "absent", "same-replacement-kept",
         "variable-target", "inner", "nested-target", "root-only"],
)
def test_replace_subterm(R, B, args, expected):
    assert R.replace_subterm(*args(B)) == expected(B)


def test_replacement_order_is_pre_order_of_occurrences(R, B):
    # f(g(a), a) with target a: the occurrence inside the first argument comes first.
    term = B.f(B.g(B.a), B.a)
    assert R.replace_subterm(term, B.a, B.b) == [B.f(B.g(B.b), B.a), B.f(B.g(B.a), B.b)]
    # an occurrence containing another: outer one first
    fa = B.f(B.a)
    assert R.replace_subterm(B.g(fa, B.f(fa)), fa, B.c) == [B.g(B.c, B.f(fa)), B.g(fa, B.f(B.c))]


def test_replacement_shares_untouched_nodes_and_keeps_kinds(R, B):
    left, right = B.g(B.b), B.f(B.a)
    nat = FunctionApp("h", 2, (left, right), Nat)
    [result] = R.replace_subterm(nat, B.a, B.c)
    assert result.return_sort == Nat and result.func == "h" and result.arity == 2
    assert result.args[0] is left
    [replaced] = R.replace_subterm(B.a, B.a, B.c)
    assert replaced is B.c


@pytest.mark.parametrize(
    "atom, target, replacement, expected",
    [
        (lambda B: Equality(B.a, B.a), "a", "b", lambda B: [Equality(B.b, B.a), Equality(B.a, B.b)]),
        (lambda B: B.P(B.a, B.f(B.a)), "a", "c", lambda B: [B.P(B.c, B.f(B.a)), B.P(B.a, B.f(B.c))]),
        (lambda B: B.P(), "a", "b", lambda B: []),
        (lambda B: Not(B.P(B.a)), "a", "b", lambda B: []),
    ],
    ids=["equation-left-first", "predicate", "propositional", "not-an-atom"],
)
def test_replace_atom_subterm(R, B, atom, target, replacement, expected):
    result = R.replace_atom_subterm(atom(B), getattr(B, target), replacement=getattr(B, replacement))
    assert result == expected(B)


@settings(max_examples=100, derandomize=True, deadline=None)
@given(data=st.data())
def test_subterm_operations_agree_with_a_plain_transcription(R, reference, clauses, data):
    for literal in data.draw(clauses(max_size=2)).literals:
        subterms = R.extract_atom_subterms(literal.atom)
        assert subterms == reference.atom_subterms(literal.atom)
        for s in subterms[:3]:
            assert R.replace_atom_subterm(literal.atom, s, Constant("r")) == \
                reference.replace_atom(literal.atom, s, Constant("r"))


# --- paramodulation -------------------------------------------------------------------

@pytest.mark.parametrize(
    "c1, c2, expected",
    [
        (lambda B: B.clause(Equality(B.a, B.b)), lambda B: B.clause(B.P(B.a, B.a)),
         lambda B: [B.clause(B.P(B.b, B.a)), B.clause(B.P(B.a, B.b))]),
        (lambda B: B.clause(Equality(B.a, B.b)), lambda B: B.clause(Equality(B.f(B.a), B.a)),
         lambda B: [B.clause(Equality(B.f(B.b), B.a)), B.clause(Equality(B.f(B.a), B.b))]),
        (lambda B: B.clause(Equality(B.f(B.x), B.g(B.x))), lambda B: B.clause(B.P(B.y)), lambda B: []),
        (lambda B: B.clause(B.P(B.a)), lambda B: B.clause(B.Q(B.a)), lambda B: []),
        (lambda B: B.clause(B.neg(Equality(B.a, B.b))), lambda B: B.clause(B.P(B.a)), lambda B: []),
        (lambda B: B.clause(Equality(B.a, B.b)), lambda B: B.clause(B.neg(B.P(B.a))),
         lambda B: [B.clause(B.neg(B.P(B.b)))]),
    ],
    ids=["repeated-subterm", "both-directions-deduplicated", "variable-only-target",
         "no-equation", "negative-equation", "keeps-polarity"],
)
def test_paramodulation_examples(R, B, c1, c2, expected):
    results = R.paramodulate(c1(B), c2(B))
    assert [p for p, _ in results] == expected(B)
    assert all(mgu == {} for _, mgu in results)


def test_variable_equation_rewrites_every_non_variable_subterm(R, B):
    eq = B.clause(Equality(B.x, B.c))
    target = B.clause(B.P(B.f(B.a), B.y))
    results = R.paramodulate(eq, target)
    # Direction one, orientation x -> c: f(a) and a are rewritten, y (renamed to v3) is not.
    y3 = Variable(3)
    assert results == [(B.clause(B.P(B.c, y3)), {B.x: B.f(B.a)}), (B.clause(B.P(B.f(B.c), y3)), {B.x: B.a})]


def test_results_of_one_subterm_share_the_unifier_dictionary(R, B, monkeypatch):
    returned = []

    def unify(s, t):
        result = unify_terms(s, t)
        returned.append(result)
        return result

    monkeypatch.setattr(R, "unify_terms", unify)
    # f(x) unifies with f(a) at the root of the left side; both occurrences of f(a)
    # in the target are rewritten with one unifier.
    results = R.paramodulate(B.clause(Equality(B.f(B.x), B.b)), B.clause(B.P(B.f(B.a), B.f(B.a))))
    assert [p for p, _ in results[:2]] == [B.clause(B.P(B.b, B.f(B.a))), B.clause(B.P(B.f(B.a), B.b))]
    assert results[0][1] is results[1][1]
    assert any(results[0][1] is r for r in returned)


def test_unification_is_called_with_subterm_then_side(R, B, monkeypatch):
    calls = []

    def unify(*args, **kwargs):
        calls.append((args, kwargs))
        return unify_terms(*args, **kwargs)

    monkeypatch.setattr(R, "unify_terms", unify)
    R.paramodulate(B.clause(Equality(B.a, B.b)), B.clause(B.P(B.f(B.c))))
    assert calls[:4] == [((B.f(B.c), B.a), {}), ((B.c, B.a), {}), ((B.f(B.c), B.b), {}), ((B.c, B.b), {})]


def test_sort_check_of_the_unifier_skips_the_candidate(R, B, monkeypatch):
    bad = Variable(5, sort=Bool)

    def unify(s, t):
        # A unifier whose binding does not fit its variable's sort.
        return {bad: B.a} if s == B.f(B.c) else unify_terms(s, t)

    monkeypatch.setattr(R, "unify_terms", unify)
    results = R.paramodulate(B.clause(Equality(B.c, B.b)), B.clause(B.P(B.f(B.c))))
    assert [p for p, _ in results] == [B.clause(B.P(B.f(B.b)))]


def test_unification_error_midway_keeps_earlier_results_of_that_subterm(R, B, monkeypatch):
    from veltrin.prover.clausifier import Clause

    built = []

    class Picky(Clause):
        __slots__ = ()

        def substitute(self, mapping):
            built.append(self)
            if len(built) == 2:
                raise UnificationError("second paramodulant refused")
            return super().substitute(mapping)

    monkeypatch.setattr(R, "Clause", Picky)
    results = R.paramodulate(B.clause(Equality(B.a, B.b)), B.clause(B.P(B.a, B.a)))
    # s = a (first occurrence): first new atom kept, second refused, rest of that s dropped;
    # s = a (second occurrence) derives both again, the first one already seen.
    assert [p for p, _ in results] == [B.clause(B.P(B.b, B.a)), B.clause(B.P(B.a, B.b))]


def test_other_errors_end_the_call(R, B, monkeypatch):
    def unify(s, t):
        raise ZeroDivisionError

    monkeypatch.setattr(R, "unify_terms", unify)
    with pytest.raises(ZeroDivisionError):
        R.paramodulate(B.clause(Equality(B.a, B.b)), B.clause(B.P(B.a)))


def test_each_direction_renames_the_rewritten_clause(R, B):
    # f(x) = x rewrites g(f(x)) in the other clause: that clause's x is renamed apart.
    c1 = B.clause(Equality(B.f(B.x), B.x))
    c2 = B.clause(B.P(B.f(B.x)))
    results = R.paramodulate(c1, c2)
    first, mgu = results[0]
    [lit] = first.literals
    [renamed] = lit.atom.args
    assert isinstance(renamed, Variable) and renamed.id in (0, 1)
    assert {k.id for k in mgu} | {v.id for v in mgu.values() if isinstance(v, Variable)} == {0, 1}


@settings(max_examples=150, derandomize=True, deadline=None)
@given(data=st.data())
def test_paramodulation_agrees_with_a_plain_transcription(R, reference, clauses, data):
    c1, c2 = data.draw(clauses()), data.draw(clauses())
    results = R.paramodulate(c1, c2)
    assert results == reference.paramodulate(c1, c2)
    assert len({p for p, _ in results}) == len(results)
    for paramodulant, mgu in results:
        for var, term in mgu.items():
            assert substitute_term(var, mgu) == substitute_term(term, mgu)
