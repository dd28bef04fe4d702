"""Sort validation, substitution entry points, composition and module initialisation."""
import pytest

from veltrin.core.ast import Forall, FunctionApp, Variable
from veltrin.core.exceptions import SortMismatchError
from veltrin.core.sorts import Bool, Ind, Nat


def test_module_binds_its_names_in_order(S):
    expected = [
        "Dict", "Set", "Optional", "Union", "Callable", "cast",
        "Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality",
        "Forall", "Exists", "free_variables", "bound_variables",
        "is_compatible", "sort_of_term", "ASTTransformer", "UnificationError", "SortMismatchError",
        "SubstitutionTransformer", "_validate_mapping_sorts", "substitute_term",
        "substitute_formula", "apply_substitution", "compose_substitutions", "unify_terms",
        "unify_formulas",
    ]
    names = [name for name in vars(S) if not name.startswith("__")]
    assert names == expected
    assert not hasattr(S, "__all__")
    from veltrin.core import exceptions

    assert S.UnificationError is exceptions.UnificationError


@pytest.mark.parametrize("function", ["substitute_term", "substitute_formula"])
def test_empty_mapping_returns_the_same_object(S, B, function):
    node = B.f(B.x) if function == "substitute_term" else Forall(B.x, B.P(B.x))
    assert getattr(S, function)(node, {}) is node


def test_substitute_term_shares_constants_and_bound_values(S, B):
    assert S.substitute_term(B.a, {B.x: B.b}) is B.a
    value = B.f(B.b)
    assert S.substitute_term(B.x, {B.x: value}) is value
    assert S.apply_substitution({B.x: value}, B.g(B.x)) == S.substitute_term(B.g(B.x), {B.x: value})


def test_validate_mapping_sorts_names_the_first_bad_binding(S, B):
    assert S._validate_mapping_sorts({Variable(0, sort=Ind): B.c}) is None
    bad2, bad3 = Variable(5, sort=Nat), Variable(6, sort=Bool)
    with pytest.raises(SortMismatchError) as info:
        S._validate_mapping_sorts({B.x: B.a, bad2: B.b, bad3: B.c})
    error = info.value
    assert str(error) == ("Sort mismatch in substitution: variable v5 has sort Nat, "
                          "but replacement term has sort Ind.")
    assert error.expected_sort == Nat and error.actual_sort == Ind


@pytest.mark.parametrize("change", ["add a binding", "replace a value", "rebind sort_of_term"])
def test_a_mapping_found_right_is_checked_again_once_something_changed(S, B, monkeypatch, change):
    # A mapping whose sorts were found right is not looked through again
    # while nothing changed; any change to it, or to the sort functions the
    # module reads, brings the check back.
    mapping = {B.x: B.a, B.y: B.b}
    term = B.f(B.x, B.y)
    assert S.substitute_term(term, mapping) == B.f(B.a, B.b)
    assert S.substitute_term(term, mapping) == B.f(B.a, B.b)
    if change == "add a binding":
        mapping[B.n] = B.c
    elif change == "replace a value":
        mapping[B.y] = Variable(8, sort=Bool)
    else:
        monkeypatch.setattr(S, "sort_of_term", lambda t: Bool)
    with pytest.raises(SortMismatchError):
        S.substitute_term(term, mapping)


def test_sort_errors_leave_the_mapping_alone(S, B):
    mapping = {B.x: B.a, Variable(9, sort=Bool): B.b}
    with pytest.raises(SortMismatchError):
        S.substitute_formula(Forall(B.x, B.P(B.x)), mapping)
    assert list(mapping) == [B.x, Variable(9, sort=Bool)]


@pytest.mark.parametrize(
    "s1, s2, expected",
    [
        (lambda B: {}, lambda B: {}, lambda B: []),
        (lambda B: {B.y: B.b}, lambda B: {B.x: B.f(B.y)}, lambda B: [(B.x, B.f(B.b)), (B.y, B.b)]),
        (lambda B: {B.x: B.a}, lambda B: {B.x: B.b}, lambda B: [(B.x, B.b)]),
        (lambda B: {B.x: B.y}, lambda B: {B.y: B.x}, lambda B: [(B.x, B.y)]),
        (lambda B: {B.x: B.x}, lambda B: {}, lambda B: []),
    ],
    ids=["empty", "apply-s1-after-s2", "s2-wins", "identity-dropped", "s1-identity-dropped"],
)
def test_compose_substitutions(S, B, s1, s2, expected):
    first, second = s1(B), s2(B)
    before = (dict(first), dict(second))
    result = S.compose_substitutions(first, second)
    assert list(result.items()) == expected(B)
    assert (first, second) == before


def test_compose_asks_a_replaced_inequality(S, B, monkeypatch):
    # != is answered natively for the package's classes only while they
    # inherit it; a replacement is asked, and its answer is kept.
    asked = []

    def never_differ(self, other):
        asked.append((self, other))
        return False

    monkeypatch.setattr(Variable, "__ne__", never_differ, raising=False)
    result = S.compose_substitutions({B.y: B.b}, {B.x: B.f(B.y)})
    assert result == {}
    assert asked == [(B.x, B.f(B.b)), (B.y, B.b)]


def test_compose_checks_s1_first(S):
    bad1 = {Variable(1, sort=Nat): FunctionApp("f", 0, (), Ind)}
    bad2 = {Variable(2, sort=Bool): FunctionApp("g", 0, (), Ind)}
    with pytest.raises(SortMismatchError, match="variable v1 "):
        S.compose_substitutions(bad1, bad2)


def test_compose_keeps_s2_values_when_s1_is_empty(S, B):
    value = B.f(B.a)
    assert S.compose_substitutions({}, {B.x: value})[B.x] is value


def test_result_kind_check_is_an_assertion(S, B, monkeypatch, run_python):
    monkeypatch.setattr(S, "sort_of_term", lambda term: Ind)
    with pytest.raises(AssertionError) as info:
        S.substitute_term(B.x, {B.x: B.P()})
    assert info.value.args == ()
    code = """
import veltrin.core.substitutions as S
from veltrin.core.ast import PredicateApp, Variable
from veltrin.core.sorts import Ind
S.sort_of_term = lambda term: Ind
print(S.substitute_term(Variable(0), {Variable(0): PredicateApp("P", 0, ())}))
"""
    done = run_python(code, "-O")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "P"


def test_callback_errors_pass_through_unchanged(S, B, monkeypatch):
    class Refused(Exception):
        pass

    def refuse(expected, actual):
        raise Refused(expected, actual)

    monkeypatch.setattr(S, "is_compatible", refuse)
    with pytest.raises(Refused) as info:
        S.substitute_term(B.f(B.x), {B.x: B.a})
    assert info.value.args == (Ind, Ind)
    with pytest.raises(Refused):
        S.unify_terms(B.x, B.a)


def test_each_call_sees_the_module_as_it_is_now(S, B, monkeypatch):
    # The entry points keep what they read of the module between calls; a
    # rebound or deleted name, or a changed transformer class, must show at
    # the very next call.
    term, mapping = B.f(B.x), {B.x: B.a}
    assert S.substitute_term(term, mapping) == B.f(B.a)

    seen = []
    monkeypatch.setattr(S, "sort_of_term", lambda t: seen.append(t) or t.sort)
    S.substitute_term(term, mapping)
    assert seen == [B.a]
    monkeypatch.undo()
    S.substitute_term(term, mapping)
    assert seen == [B.a]

    monkeypatch.delattr(S, "is_compatible")
    with pytest.raises(NameError, match="is_compatible"):
        S.substitute_term(term, mapping)
    monkeypatch.undo()

    visited = []
    original = S.SubstitutionTransformer.visit_variable
    monkeypatch.setattr(S.SubstitutionTransformer, "visit_variable",
                        lambda self, node: visited.append(node) or original(self, node))
    assert S.substitute_term(term, mapping) == B.f(B.a)
    assert visited == [B.x]
    monkeypatch.undo()
    assert S.substitute_term(term, mapping) == B.f(B.a)
    assert visited == [B.x]
