"""Renaming apart, binary resolution and factoring."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.core.ast import Constant, Variable
from veltrin.core.exceptions import SortMismatchError, UnificationError
from veltrin.core.sorts import Bool, Nat
from veltrin.core.substitutions import substitute_formula, unify_formulas
from veltrin.prover.clausifier import Clause


class RecordingUnify:
    """Wraps unify_formulas: records every call and every unifier it returned."""

    def __init__(self):
        self.calls, self.returned = [], []

    def __call__(self, f1, f2):
        self.calls.append((f1, f2))
        result = unify_formulas(f1, f2)
        self.returned.append(result)
        return result


@pytest.fixture
def spy(R, monkeypatch):
    recorder = RecordingUnify()
    monkeypatch.setattr(R, "unify_formulas", recorder)
    return recorder


# --- renaming apart -----------------------------------------------------------------

@pytest.mark.parametrize(
    "ids1, ids2, expected",
    [
        ((1, 4), (2, 7), {2: 10, 7: 15}),
        ((3,), (3,), {3: 7}),
        ((0,), (5, 6), {5: 12, 6: 13}),
        ((9,), (2,), {2: 12}),
    ],
    ids=["disjoint-still-renamed", "shared-variable", "offset-from-second", "offset-from-first"],
)
def test_renaming_offsets(R, B, ids1, ids2, expected):
    c1 = B.clause(*(B.P(Variable(i)) for i in ids1))
    nat = [Variable(i, sort=Nat, kind="param") for i in ids2]
    c2 = B.clause(*(B.Q(v) for v in nat))
    first, renamed, var_map = R.standardize_clause_variables(c1, c2)
    assert first is c1
    assert {old.id: new.id for old, new in var_map.items()} == expected
    assert all(new.sort == Nat and new.kind == "param" for new in var_map.values())
    assert renamed == B.clause(*(B.Q(var_map[v]) for v in nat))
    assert list(var_map) == list(c2.free_variables())


@pytest.mark.parametrize("ground_side", ["first", "second", "both"])
def test_renaming_with_a_ground_clause_changes_nothing(R, B, ground_side):
    ground, open_ = B.clause(B.P(B.a)), B.clause(B.P(B.x), B.Q(B.y))
    c1, c2 = {"first": (ground, open_), "second": (open_, ground), "both": (ground, ground)}[ground_side]
    first, second, var_map = R.standardize_clause_variables(c1=c1, c2=c2)
    assert first is c1 and second is c2 and var_map == {}


def test_renaming_map_is_its_own_dictionary(R, B):
    seen = []

    class Spying(Clause):
        __slots__ = ()

        def substitute(self, mapping):
            seen.append(mapping)
            return super().substitute(mapping)

    c2 = Spying(frozenset({B.lit(B.P(B.x))}))
    _, _, var_map = R.standardize_clause_variables(B.clause(B.P(B.x)), c2)
    assert seen[0] == var_map and seen[0] is not var_map


# --- resolution ---------------------------------------------------------------------

def test_resolution_of_the_basic_example(R, B):
    c1 = B.clause(B.P(B.x), B.Q(B.x))
    c2 = B.clause(B.neg(B.P(B.a)))
    [(resolvent, mgu, pair)] = R.resolve_clauses(c1, c2)
    assert resolvent == B.clause(B.Q(B.a))
    assert mgu == {B.x: B.a}
    assert pair == (B.lit(B.P(B.x)), B.neg(B.P(B.a)))


def test_complementary_units_give_the_empty_clause(R, B):
    [(resolvent, mgu, _)] = R.resolve_clauses(B.clause(B.P(B.x)), B.clause(B.neg(B.P(B.f(B.y)))))
    assert resolvent == Clause(frozenset())
    assert list(mgu) == [B.x]


def test_resolution_unifies_only_opposite_polarities_and_skips_failures(R, B, spy):
    c1 = B.clause(B.P(B.a), B.neg(B.Q(B.x)))
    c2 = B.clause(B.P(B.b), B.neg(B.P(B.b)), B.Q(B.c), B.neg(B.P(B.a)))
    results = R.resolve_clauses(c1, c2)
    # Only pairs of opposite polarity are unified; P(a)/~P(b) and ~Q(x)/P(b) fail and are skipped.
    assert sorted(map(str, spy.calls)) == sorted(map(str, [
        (B.P(B.a), B.P(B.b)), (B.P(B.a), B.P(B.a)), (B.Q(B.x), B.P(B.b)), (B.Q(B.x), B.Q(B.c))]))
    assert {r[0] for r in results} == {
        B.clause(B.neg(B.Q(B.x)), B.P(B.b), B.neg(B.P(B.b)), B.Q(B.c)),
        B.clause(B.P(B.a), B.P(B.b), B.neg(B.P(B.b)), B.neg(B.P(B.a))),
    }
    for _, mgu, _ in results:
        assert any(mgu is returned for returned in spy.returned)


def test_sort_clash_skips_only_that_pair(R, B):
    # P(v9:Bool) against ~P(a) clashes on sorts; Q(v9)/~Q(t:Bool) still resolves.
    v, t = Variable(9, sort=Bool), Constant("t", sort=Bool)
    with pytest.raises(SortMismatchError):
        unify_formulas(B.P(v), B.P(B.a))
    results = R.resolve_clauses(B.clause(B.P(v), B.Q(v)), B.clause(B.neg(B.P(B.a)), B.neg(B.Q(t))))
    assert [(r[0], r[1]) for r in results] == [(B.clause(B.P(t), B.neg(B.P(B.a))), {v: t})]


def test_equal_resolvents_are_listed_once_with_the_first_unifier(R, B, spy):
    # Both P(x) and P(y) resolve against ~P(a) and give the same clause {Q}.
    c1 = B.clause(B.P(B.x), B.P(B.y), B.Q())
    c2 = B.clause(B.neg(B.P(B.a)), B.Q())
    results = R.resolve_clauses(c1, c2)
    assert len(spy.returned) == 2
    resolvents = [r[0] for r in results]
    assert len(resolvents) == len(set(resolvents)) == 2
    first_call = spy.calls[0]
    assert results[0][2][0].atom == first_call[0] and results[0][1] is spy.returned[0]


@settings(max_examples=150, derandomize=True, deadline=None)
@given(data=st.data())
def test_resolution_agrees_with_a_plain_transcription_and_unifiers_check_out(R, reference, clauses,
                                                                              data):
    c1, c2 = data.draw(clauses()), data.draw(clauses())
    results = R.resolve_clauses(c1, c2)
    assert results == reference.resolve(c1, c2)
    assert len({r[0] for r in results}) == len(results)
    for resolvent, mgu, (l1, l2) in results:
        assert l1 in c1.literals and l1.positive != l2.positive
        assert substitute_formula(l1.atom, dict(mgu)) == substitute_formula(l2.atom, dict(mgu))


@pytest.mark.parametrize("where", ["substitute", "constructor"])
def test_clause_errors_reach_the_caller_but_unification_errors_skip(R, B, monkeypatch, where):
    class Broken(Exception):
        pass

    def build(error):
        class Failing(Clause):
            __slots__ = ()

            def substitute(self, mapping):
                if where == "substitute":
                    raise error
                return super().substitute(mapping)

        def constructor(literals):
            if where == "constructor":
                raise error
            return Failing(literals)

        return constructor

    c1, c2 = B.clause(B.P(B.a)), B.clause(B.neg(B.P(B.a)))
    monkeypatch.setattr(R, "Clause", build(Broken("boom")))
    with pytest.raises(Broken, match="boom"):
        R.resolve_clauses(c1, c2)
    monkeypatch.setattr(R, "Clause", build(UnificationError("skip")))
    assert R.resolve_clauses(c1, c2) == []


def test_other_errors_from_unification_end_the_call(R, B, monkeypatch):
    def unify(f1, f2):
        raise KeyError("from unification")

    monkeypatch.setattr(R, "unify_formulas", unify)
    with pytest.raises(KeyError):
        R.resolve_clauses(B.clause(B.P(B.a)), B.clause(B.neg(B.P(B.a))))
    with pytest.raises(KeyError):
        R.factor_clause(B.clause(B.P(B.a), B.P(B.x)))


def test_atoms_whose_argument_count_is_not_their_arity_never_resolve(R, B):
    # A caller's atom P(x) claiming arity 2: pairing x with a alone would give
    # the empty clause, a refutation that does not exist.
    short = B.P(B.x)
    object.__setattr__(short, "arity", 2)
    assert R.resolve_clauses(B.clause(short), B.clause(B.neg(B.P(B.a, B.b)))) == []
    assert R.factor_clause(B.clause(short, B.P(B.a, B.b))) == []


# --- factoring ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "literals, expected",
    [
        (lambda B: [B.P(B.x), B.P(B.a)], lambda B: [(B.clause(B.P(B.a)), {B.x: B.a})]),
        (lambda B: [B.P(B.x)], lambda B: []),
        (lambda B: [], lambda B: []),
        (lambda B: [B.P(B.x), B.neg(B.P(B.a))], lambda B: []),
        (lambda B: [B.P(B.a), B.P(B.b)], lambda B: []),
        (lambda B: [B.P(B.x), B.P(B.y), B.Q(B.x, B.y)],
         lambda B: [(B.clause(B.P(B.y), B.Q(B.y, B.y)), {B.x: B.y})]),
    ],
    ids=["basic", "unit", "empty", "opposite-polarity", "not-unifiable", "shortens-whole-clause"],
)
def test_factoring_cases(R, B, literals, expected):
    assert R.factor_clause(B.clause(*literals(B))) == expected(B)


def test_factor_shorter_by_more_than_one_literal(R, B):
    c = B.clause(B.P(B.x), B.P(B.a), B.Q(B.x), B.Q(B.a))
    results = R.factor_clause(c=c)
    assert (B.clause(B.P(B.a), B.Q(B.a)), {B.x: B.a}) in results
    assert len(results) == 1


@settings(max_examples=150, derandomize=True, deadline=None)
@given(data=st.data())
def test_factoring_agrees_with_a_plain_transcription_and_shortens(R, reference, clauses, data):
    c = data.draw(clauses(max_size=4))
    results = R.factor_clause(c)
    assert results == reference.factor(c)
    for factored, mgu in results:
        assert len(factored.literals) < len(c.literals)
        assert factored == c.substitute(mgu)


@pytest.mark.parametrize("operation", ["resolve_clauses", "paramodulate", "standardize_clause_variables"])
def test_unification_errors_while_renaming_apart_reach_the_caller(R, B, operation):
    from veltrin.core.ast import Equality

    class Unrenamable(Clause):
        __slots__ = ()

        def free_variables(self):
            raise UnificationError("while renaming")

    clause = Unrenamable(frozenset({B.lit(Equality(B.a, B.b))}))
    with pytest.raises(UnificationError, match="while renaming"):
        getattr(R, operation)(B.clause(B.neg(B.P(B.a))), clause)
