"""SubstitutionTransformer: sharing, capture avoidance, mapping restoration, overrides."""
import pytest

from veltrin.core import visitors
from veltrin.core.ast import And, Equality, Exists, Forall, Implies, Not, Or, Variable


def test_is_a_real_transformer_subclass(S):
    assert issubclass(S.SubstitutionTransformer, visitors.ASTTransformer)
    mapping = {}
    t = S.SubstitutionTransformer(mapping)
    assert t.mapping is mapping and t.scope_bound_vars == set()


def test_empty_mapping_rebuilds_compounds_and_shares_leaves(S, B):
    formula = Forall(B.x, And(B.P(B.f(B.x, B.a)), Equality(B.y, B.c)))
    result = S.SubstitutionTransformer({}).visit(formula)
    assert result == formula
    assert result is not formula and result.body is not formula.body
    app = result.body.left.args[0]
    assert app is not formula.body.left.args[0]
    assert app.args[0] is B.x and app.args[1] is B.a
    assert result.body.right.right is B.c


def test_bound_variable_is_replaced_by_the_mapping_object_itself(S, B):
    replacement = B.f(B.a)
    result = S.SubstitutionTransformer({B.y: replacement}).visit(B.P(B.y, B.x))
    assert result.args[0] is replacement and result.args[1] is B.x


@pytest.mark.parametrize("quantifier", [Forall, Exists], ids=["forall", "exists"])
def test_quantified_variable_is_shadowed_and_its_binding_moves_last(S, B, quantifier):
    mapping = {B.x: B.c, B.y: B.a}
    formula = quantifier(B.x, B.P(B.x, B.y))
    result = S.SubstitutionTransformer(mapping).visit(formula)
    assert result == quantifier(B.x, B.P(B.x, B.a))
    assert type(result) is quantifier
    assert list(mapping) == [B.y, B.x] and mapping[B.x] is B.c


@pytest.mark.parametrize(
    "body, expected_id",
    [
        (lambda B: B.P(B.x, B.y), 2),
        (lambda B: B.P(B.x, B.y, B.z), 3),  # the fresh id skips every forbidden id
    ],
    ids=["next-id", "skips-taken-ids"],
)
def test_capture_renames_to_the_smallest_free_id(S, B, body, expected_id):
    mapping = {B.y: B.f(B.x)}
    result = S.SubstitutionTransformer(mapping).visit(Forall(B.x, body(B)))
    fresh = result.variable
    assert fresh == Variable(expected_id) and fresh.sort == B.x.sort and fresh.kind == B.x.kind
    assert result.body.args[0] is fresh
    assert result.body.args[1] == B.f(B.x)


def test_nested_quantifiers_over_one_variable(S, B):
    t = S.SubstitutionTransformer({B.x: B.a, B.y: B.b})
    formula = Forall(B.x, Forall(B.x, B.P(B.x)))
    assert t.visit(formula) == formula
    assert t.scope_bound_vars == set()


def test_connectives_are_rebuilt_by_the_base_with_substituted_children(S, B):
    formula = Implies(Not(B.P(B.y)), Or(B.Q(B.y), B.P(B.x)))
    result = S.SubstitutionTransformer({B.y: B.c}).visit(formula)
    assert result == Implies(Not(B.P(B.c)), Or(B.Q(B.c), B.P(B.x)))


def test_generate_fresh_variable(S, B):
    t = S.SubstitutionTransformer({})
    n = Variable(5, sort=B.n.sort, kind="param")
    assert t._generate_fresh_variable(base_var=n, forbidden={B.x}) == n
    assert t._generate_fresh_variable(n, {Variable(5), Variable(6, sort=B.n.sort)}).id == 7


def test_rename_bound_variable_respects_inner_shadowing(S, B):
    t = S.SubstitutionTransformer({})
    formula = And(B.P(B.x), Forall(B.x, B.Q(B.x)))
    assert t._rename_bound_variable(formula, B.x, B.w) == And(B.P(B.w), Forall(B.x, B.Q(B.x)))


class Boom(Exception):
    pass


def test_error_inside_a_quantifier_restores_mapping_and_scope(S, B, monkeypatch):
    def exploding_predicate(**kwargs):
        raise Boom("constructor failed")

    monkeypatch.setattr(S, "PredicateApp", exploding_predicate)
    mapping = {B.x: B.a, B.y: B.b}
    t = S.SubstitutionTransformer(mapping)
    with pytest.raises(Boom, match="constructor failed"):
        t.visit(Forall(B.x, Exists(B.y, B.P(B.x, B.y))))
    assert mapping == {B.x: B.a, B.y: B.b}
    assert list(mapping) == [B.y, B.x]  # restored innermost first, each last in order
    assert t.scope_bound_vars == set()


def test_overridden_handler_is_called_for_every_node(S, B):
    class Tracing(S.SubstitutionTransformer):
        def __init__(self, mapping):
            super().__init__(mapping)
            self.seen = []

        def visit_variable(self, node):
            self.seen.append(node.id)
            return super().visit_variable(node)

    t = Tracing({B.y: B.f(B.x)})
    result = t.visit(Forall(B.x, And(B.P(B.x, B.y), Not(B.Q(B.g(B.z))))))
    assert result.body.left.args[1] == B.f(B.x)
    # the renamer is a plain transformer; every variable of the main pass goes through the override
    assert sorted(t.seen) == [1, 2, 3]  # v3 is the renamed bound variable


def test_overridden_internal_operations_are_used(S, B):
    calls = []

    class Custom(S.SubstitutionTransformer):
        def _generate_fresh_variable(self, base_var, forbidden):
            calls.append(("fresh", base_var.id, sorted(v.id for v in forbidden)))
            return Variable(40)

        def _rename_bound_variable(self, formula, old_var, new_var):
            calls.append(("rename", old_var.id, new_var.id))
            return super()._rename_bound_variable(formula, old_var, new_var)

    result = Custom({B.y: B.f(B.x)}).visit(Forall(B.x, B.P(B.x, B.y)))
    assert result == Forall(Variable(40), B.P(Variable(40), B.f(B.x)))
    assert calls == [("fresh", 0, [0, 1]), ("rename", 0, 40)]


def test_overridden_visit_is_the_entry_for_every_child(S, B):
    class Counting(S.SubstitutionTransformer):
        count = 0

        def visit(self, node):
            Counting.count += 1
            return super().visit(node)

    Counting({B.x: B.a}).visit(B.P(B.f(B.x, B.y)))
    assert Counting.count == 4


def test_base_connective_override_in_subclass_is_honoured(S, B):
    class NoNegation(S.SubstitutionTransformer):
        def visit_not(self, node):
            return self.visit(node.operand)

    assert NoNegation({B.x: B.a}).visit(And(Not(B.P(B.x)), B.Q(B.x))) == And(B.P(B.a), B.Q(B.a))


class UnhashableVariable(Variable):
    """A variable whose hashing fails, as a faulty node class might."""

    __slots__ = ()

    def __hash__(self):
        raise Boom("hash failed")


@pytest.mark.parametrize("source", ["hash", "override"])
def test_callback_errors_reach_the_caller_and_the_mapping_is_restored(S, B, source):
    class Failing(S.SubstitutionTransformer):
        def visit_constant(self, node):
            raise Boom("handler failed")

    mapping = {B.x: B.a, B.y: B.b}
    if source == "hash":
        transformer = S.SubstitutionTransformer(mapping)
        formula = Forall(B.x, B.P(UnhashableVariable(5)))
    else:
        transformer = Failing(mapping)
        formula = Forall(B.x, And(B.Q(B.y), B.P(B.c)))
    with pytest.raises(Boom):
        transformer.visit(formula)
    assert mapping == {B.x: B.a, B.y: B.b} and list(mapping) == [B.y, B.x]
    assert transformer.scope_bound_vars == set()


def test_an_error_putting_the_binding_back_replaces_the_one_in_flight(S, B):
    class Refusing(dict):
        def __setitem__(self, key, value):
            raise Boom("refused")

    with pytest.raises(Boom, match="^refused$") as info:
        S.substitute_formula(Forall(B.x, B.P(UnhashableVariable(5))), Refusing({B.x: B.a}))
    assert str(info.value.__context__) == "hash failed"


def test_forbidden_set_iterates_like_the_outside_functions_build_it(S, B):
    from veltrin.core.ast import Constant, FunctionApp, bound_variables, free_variables
    from veltrin.core.sorts import Bool

    same_id_other_sort = Variable(0, sort=Bool)
    body = Equality(Constant("a"), FunctionApp("g", 3, (B.y, B.x, same_id_other_sort)))
    seen = []

    class Watching(S.SubstitutionTransformer):
        def _generate_fresh_variable(self, base_var, forbidden):
            seen.append(list(forbidden))
            return super()._generate_fresh_variable(base_var=base_var, forbidden=forbidden)

    Watching({B.y: B.x}).visit(Forall(B.x, body))
    assert seen == [list(free_variables(body) | free_variables(B.x) | bound_variables(body) | set())]


def test_constructor_cooperates_with_other_bases(S):
    calls = []

    class Mixin(visitors.ASTTransformer):
        def __init__(self):
            calls.append("mixin")
            super().__init__()

    class Combined(S.SubstitutionTransformer, Mixin):
        pass

    Combined({})
    assert calls == ["mixin"]
