"""Robinson unification of terms and atoms."""
import pytest
from hypothesis import given, settings, strategies as st

from veltrin.core.ast import Constant, Equality, FunctionApp, Not, Variable
from veltrin.core.exceptions import SortMismatchError, UnificationError
from veltrin.core.sorts import Bool, Ind, Nat


def test_equal_terms_give_a_copy_without_sort_tests(S, B, monkeypatch):
    monkeypatch.setattr(S, "is_compatible", lambda *a: pytest.fail("no sort test expected"))
    subst = {B.z: B.a}
    result = S.unify_terms(B.x, B.x, subst)
    assert result == subst and result is not subst
    assert S.unify_terms(B.f(B.a), B.f(B.a)) == {}


@pytest.mark.parametrize(
    "t1, t2, expected",
    [
        (lambda B: B.x, lambda B: B.y, lambda B: [(B.x, B.y)]),
        (lambda B: B.a, lambda B: B.x, lambda B: [(B.x, B.a)]),
        (lambda B: B.f(B.x, B.b), lambda B: B.f(B.a, B.y), lambda B: [(B.x, B.a), (B.y, B.b)]),
        (lambda B: B.f(B.x, B.x), lambda B: B.f(B.y, B.a), lambda B: [(B.x, B.a), (B.y, B.a)]),
        (lambda B: Constant("a", Ind), lambda B: Constant("a", Nat), lambda B: []),
    ],
    ids=["var-var", "const-var", "args-in-order", "solved-form", "compatible-constants"],
)
def test_unifiers(S, B, t1, t2, expected):
    assert list(S.unify_terms(t1(B), t2(B)).items()) == expected(B)


def test_extending_rewrites_earlier_values_and_keeps_order(S, B):
    subst = {B.x: B.f(B.y)}
    result = S.unify_terms(B.y, B.a, subst)
    assert list(result.items()) == [(B.x, B.f(B.a)), (B.y, B.a)]
    assert subst == {B.x: B.f(B.y)}


def test_bound_variable_is_compared_as_its_value(S, B):
    with pytest.raises(UnificationError, match="^Cannot unify incompatible term structures: "
                                              "Constant and FunctionApp$"):
        S.unify_terms(B.x, B.f(B.y), {B.x: B.a})


@pytest.mark.parametrize(
    "t1, t2, error, message",
    [
        (lambda B: B.x, lambda B: B.f(B.x), UnificationError,
         "Occur-check failed: variable v0 occurs in f(v0)"),
        (lambda B: B.g(B.x), lambda B: B.x, UnificationError,
         "Occur-check failed: variable v0 occurs in g(v0)"),
        (lambda B: B.a, lambda B: B.b, UnificationError, "Constant mismatch: 'a' vs 'b'"),
        (lambda B: B.f(B.a), lambda B: B.g(B.b), UnificationError,
         "Function symbol/arity mismatch: 'f/1' vs 'g/1'"),
        (lambda B: B.f(B.a), lambda B: B.f(B.a, B.b), UnificationError,
         "Function symbol/arity mismatch: 'f/1' vs 'f/2'"),
        (lambda B: B.a, lambda B: B.f(), UnificationError,
         "Cannot unify incompatible term structures: Constant and FunctionApp"),
        (lambda B: B.n, lambda B: B.a, SortMismatchError, "Sort mismatch unifying v7 (Nat) with term (Ind)"),
        (lambda B: Constant("k", Nat), lambda B: Constant("k", Ind), SortMismatchError,
         "Sort mismatch unifying constant 'k' (Nat) with (Ind)"),
        (lambda B: FunctionApp("h", 0, (), Nat), lambda B: FunctionApp("h", 0, (), Bool),
         SortMismatchError, "Return sort mismatch in function unification: Nat vs Bool"),
    ],
    ids=["occur", "occur-symmetric", "constants", "symbols", "arities", "structures", "var-sort",
         "const-sort", "return-sort"],
)
def test_failures(S, B, t1, t2, error, message):
    subst = {B.w: B.c}
    with pytest.raises(error) as info:
        S.unify_terms(t1(B), t2(B), subst)
    assert str(info.value) == message
    assert type(info.value) is error
    assert subst == {B.w: B.c}


def test_variable_sort_is_checked_one_way_only(S, B):
    with pytest.raises(SortMismatchError) as info:
        S.unify_terms(B.n, B.x)  # Ind where Nat is required
    assert (info.value.expected_sort, info.value.actual_sort) == (Nat, Ind)
    assert S.unify_terms(B.x, B.n) == {B.x: B.n}


def test_symbols_are_checked_before_arguments(S, B):
    with pytest.raises(UnificationError, match="symbol"):
        S.unify_terms(B.f(B.a), B.g(B.b))


def test_bad_binding_in_subst_raises_the_substitution_sort_error(S, B):
    bad = {Variable(8, sort=Bool): B.a}
    with pytest.raises(SortMismatchError, match="^Sort mismatch in substitution"):
        S.unify_terms(B.x, B.b, bad)


@pytest.mark.parametrize("subst", [
    lambda B: {B.x: B.y, B.y: B.x},
    lambda B: {B.x: B.x},
], ids=["two-cycle", "self-binding"])
def test_cyclic_subst_is_reported_not_looped(S, B, subst):
    with pytest.raises(UnificationError, match="Cyclic variable bindings"):
        S.unify_terms(B.x, B.a, subst(B))


@pytest.mark.parametrize(
    "f1, f2, expected",
    [
        (lambda B: B.P(), lambda B: B.P(), []),
        (lambda B: B.P(B.x, B.b), lambda B: B.P(B.a, B.y), [("x", "a"), ("y", "b")]),
        (lambda B: Equality(B.x, B.b), lambda B: Equality(B.a, B.y), [("x", "a"), ("y", "b")]),
    ],
    ids=["propositional", "predicates", "equations"],
)
def test_unify_formulas(S, B, f1, f2, expected):
    result = S.unify_formulas(f1(B), f2(B))
    assert [(k, v) for k, v in result.items()] == [(getattr(B, k), getattr(B, v)) for k, v in expected]


@pytest.mark.parametrize(
    "f1, f2, message",
    [
        (lambda B: B.P(B.a), lambda B: B.Q(B.a), "Predicate symbol/arity mismatch: 'P/1' vs 'Q/1'"),
        (lambda B: B.P(), lambda B: B.P(B.a), "Predicate symbol/arity mismatch: 'P/0' vs 'P/1'"),
        (lambda B: Equality(B.a, B.b), lambda B: Equality(B.b, B.a), "Constant mismatch: 'a' vs 'b'"),
        (lambda B: B.P(), lambda B: Equality(B.a, B.a),
         "Unification is strictly restricted to first-order atomic formulas."),
        (lambda B: Not(B.P()), lambda B: Not(B.P()),
         "Unification is strictly restricted to first-order atomic formulas."),
    ],
    ids=["predicates", "arities", "no-crossed-pairing", "mixed", "negation"],
)
def test_unify_formulas_failures(S, B, f1, f2, message):
    with pytest.raises(UnificationError) as info:
        S.unify_formulas(f1(B), f2(B))
    assert str(info.value) == message


def loose(node, **fields):
    """`node` with fields its class would refuse, as a caller's own node class may have."""
    for name, value in fields.items():
        object.__setattr__(node, name, value)
    return node


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda S, B: S.unify_terms(loose(B.f(B.x), arity=2), B.f(B.a, B.b)),
         "Function argument count mismatch: 'f/2' with 1 arguments vs 'f/2' with 2 arguments"),
        (lambda S, B: S.unify_terms(B.g(B.y, B.x), loose(B.g(B.a, B.b, B.c), arity=2)),
         "Function argument count mismatch: 'g/2' with 2 arguments vs 'g/2' with 3 arguments"),
        (lambda S, B: S.unify_formulas(loose(B.P(B.x), arity=2), B.P(B.a, B.b)),
         "Predicate argument count mismatch: 'P/2' with 1 arguments vs 'P/2' with 2 arguments"),
    ],
    ids=["function-shorter", "function-longer", "predicate"],
)
def test_argument_counts_that_differ_have_no_unifier(S, B, call, message):
    # Pairing only the shorter prefix would answer {x: a}, a unifier that does not unify.
    with pytest.raises(UnificationError) as info:
        call(S, B)
    assert str(info.value) == message


def test_argument_lists_of_a_callers_nodes_are_unified_like_tuples(S, B):
    left = loose(B.f(B.x, B.b), args=[B.x, B.b])
    right = loose(B.P(B.a, B.y), args=[B.a, B.y])
    assert list(S.unify_terms(left, B.f(B.a, B.y)).items()) == [(B.x, B.a), (B.y, B.b)]
    assert list(S.unify_formulas(right, B.P(B.x, B.b)).items()) == [(B.x, B.a), (B.y, B.b)]


VARS = [Variable(i) for i in range(4)]
CONSTS = [Constant(n) for n in "ab"]


def terms(depth=3):
    leaves = st.sampled_from(VARS + CONSTS)
    return st.recursive(
        leaves,
        lambda inner: st.builds(lambda f, args: FunctionApp(f, len(args), tuple(args)),
                                st.sampled_from("fg"), st.lists(inner, min_size=1, max_size=2)),
        max_leaves=8)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(terms(), terms())
def test_unifier_unifies_and_is_in_solved_form(t1, t2):
    from veltrin.core import substitutions as S
    from veltrin.core.ast import free_variables

    try:
        unifier = S.unify_terms(t1, t2)
    except UnificationError:
        return
    assert S.substitute_term(t1, unifier) == S.substitute_term(t2, unifier)
    for value in unifier.values():
        assert not (free_variables(value) & set(unifier))


def _identity_pattern(result, inputs):
    """Which values are the same object as another value or as an input node."""
    values = list(result.values())
    return [
        (next(i for i, other in enumerate(values) if other is value),
         next((i for i, node in enumerate(inputs) if node is value), None))
        for value in values
    ]


def _plain_is_compatible(expected, actual):
    sort = actual
    while sort is not None:
        if sort == expected:
            return True
        sort = sort.parent
    return False


@pytest.mark.parametrize(
    "problem",
    [
        lambda B: (B.f(B.x, B.y, B.z), B.f(B.a, B.x, B.y), {}),
        lambda B: (B.f(B.x, B.y), B.f(B.g(B.z), B.g(B.z)), {}),
        lambda B: (B.x, B.a, {B.y: B.f(B.x), B.z: B.x, B.w: B.b}),
        lambda B: (B.f(B.z, B.w), B.f(B.g(B.x), B.x), {B.y: B.f(B.x, B.z)}),
        lambda B: (B.w, B.g(B.x), {B.x: B.y, B.y: B.z, B.z: B.c}),
        lambda B: (B.f(B.x, B.n), B.f(B.y, Variable(8, sort=Nat)), {B.z: B.g(B.y)}),
    ],
    ids=["chain-of-args", "shared-application", "values-of-every-kind", "nested-applications",
         "bound-chain", "two-sorts"],
)
def test_solved_form_upkeep_matches_the_general_path(S, B, monkeypatch, problem):
    # With the package's own classes and sort functions the upkeep takes a
    # private route; binding is_compatible to an equivalent function of the
    # caller's own sends it along the general one.
    t1, t2, subst = problem(B)
    inputs = [t1, t2, *subst.keys(), *subst.values()]
    fast = S.unify_terms(t1, t2, dict(subst))
    monkeypatch.setattr(S, "is_compatible", _plain_is_compatible)
    general = S.unify_terms(t1, t2, dict(subst))
    assert list(fast.items()) == list(general.items())
    assert _identity_pattern(fast, inputs) == _identity_pattern(general, inputs)


def test_solved_form_upkeep_with_a_callers_variable_class(S, B):
    class Tagged(Variable):
        pass

    u = Tagged(5)
    result = S.unify_terms(B.f(u, B.x), B.f(B.g(B.x), B.a), {B.y: u})
    assert list(result.items()) == [(B.y, B.g(B.a)), (u, B.g(B.a)), (B.x, B.a)]
