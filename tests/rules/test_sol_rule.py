"""The second-order instantiation rule."""
import dataclasses
import sys

import pytest

from veltrin.core.ast import And, Constant, Forall, FunctionApp, Implies, PredicateApp, Variable
from veltrin.prover import clausifier
from veltrin.sol import kb_ext, substitutions_ext
from veltrin.sol.ast_ext import ForallPred, PredicateVariable

X = Variable(0)
Y = Variable(1)
PV = PredicateVariable("P", 1)


def p(t):
    return PredicateApp(PV, 1, (t,))


def q(t):
    return PredicateApp("Q", 1, (t,))


def successor(t):
    return FunctionApp("s", 1, (t,))


ZERO = Constant("0")
# forall P. (P(0) & forall x. (P(x) -> P(s(x)))) -> forall x. P(x)
INDUCTION = ForallPred(PV, Implies(And(p(ZERO), Forall(X, Implies(p(X), p(successor(X))))),
                                   Forall(X, p(X))))


class Calls:
    """Records the outermost calls to the second-order modules and the clausifier."""

    def __init__(self, monkeypatch):
        self.log = []
        self.depth = 0
        for module, name in [(substitutions_ext, "ho_pattern_unify"),
                             (substitutions_ext, "substitute_predicate"),
                             (kb_ext, "instantiate_induction"), (clausifier, "to_cnf")]:
            monkeypatch.setattr(module, name, self._wrap(name, getattr(module, name)))

    def _wrap(self, name, function):
        def recorded(*args, **kwargs):
            if self.depth == 0:
                self.log.append((name, args, kwargs))
            self.depth += 1
            try:
                return function(*args, **kwargs)
            finally:
                self.depth -= 1
        return recorded

    def names(self):
        return [entry[0] for entry in self.log]


@pytest.fixture
def calls(monkeypatch):
    return Calls(monkeypatch)


def test_rule_fields_and_identity(R):
    rule = R.SOLInstantiateRule()
    assert isinstance(rule, R.InferenceRule)
    assert "__dataclass_fields__" not in vars(R.SOLInstantiateRule)
    assert (rule.name, rule.rule_type) == ("SOLInstantiate", "resolution")
    assert rule.description == "Second-order logic template instantiation via higher-order pattern matching"
    assert rule.apply.__self__ is rule
    assert rule == rule and rule != R.SOLInstantiateRule()
    hash(rule)
    assert "SOLInstantiateRule(name='SOLInstantiate'" in repr(rule)
    with pytest.raises(dataclasses.FrozenInstanceError):
        rule.name = "Changed"
    assert rule.name == "SOLInstantiate"


def test_apply_is_the_instances_own_method(R):
    class Custom(R.SOLInstantiateRule):
        def match_and_instantiate(self, sol_axiom, target_goal, signature=None):
            return ["custom", sol_axiom, target_goal, signature]

    rule = Custom()
    assert rule.apply("ax", "goal", signature=3) == ["custom", "ax", "goal", 3]
    assert R.apply_rule(rule, ["ax", "goal"], {"signature": 4}) == ["custom", "ax", "goal", 4]


def test_quantified_match_instantiates_the_induction_schema(R, calls):
    goal = Forall(X, q(X))
    result = R.SOLInstantiateRule().match_and_instantiate(INDUCTION, goal, signature="sig")
    assert calls.names() == ["ho_pattern_unify", "substitute_predicate", "to_cnf"]
    (_, match_args, match_kwargs), (_, subst_args, _), (_, cnf_args, cnf_kwargs) = calls.log
    instance = Implies(And(q(ZERO), Forall(X, Implies(q(X), q(successor(X))))), Forall(X, q(X)))
    assert result == clausifier.to_cnf(instance) and len(result) > 1
    assert match_args == (p(X), q(X)) and match_kwargs == {"bound_vars": {X}}
    assert subst_args == (INDUCTION.body, {PV: ((X,), q(X))})
    assert cnf_kwargs == {"signature": "sig"} and cnf_args == (instance,)


@pytest.mark.parametrize(
    "value, template",
    [((("ignored",), "tmpl"), "tmpl"), ("plain", "plain")],
    ids=["tuple-element-1", "other-value-as-is"],
)
def test_quantified_match_template(R, monkeypatch, value, template):
    seen = []
    monkeypatch.setattr(substitutions_ext, "ho_pattern_unify", lambda *a, **k: {PV: value})
    monkeypatch.setattr(substitutions_ext, "substitute_predicate",
                        lambda body, mapping: seen.append(mapping) or q(ZERO))
    result = R.SOLInstantiateRule().match_and_instantiate(INDUCTION, Forall(Y, q(Y)))
    assert seen == [{PV: ((X,), template)}]
    assert result == clausifier.to_cnf(q(ZERO))


def test_direct_match_when_the_goal_is_not_quantified(R, calls):
    # forall P. (Q(x) -> P(x)) against R(b): the conclusion P(x) matches R(b) directly.
    goal = PredicateApp("R", 1, (Constant("b"),))
    axiom = ForallPred(PV, Implies(q(X), p(X)))
    result = R.SOLInstantiateRule().match_and_instantiate(axiom, goal)
    assert calls.names() == ["ho_pattern_unify", "substitute_predicate", "to_cnf"]
    assert result == clausifier.to_cnf(Implies(q(X), goal))
    _, args, kwargs = calls.log[0]
    assert args == (p(X), goal) and kwargs == {}
    assert calls.log[1][1] == (axiom.body, {PV: ((X,), goal)})
    assert calls.log[2][2] == {"signature": None}


def test_failed_matches_fall_back_to_induction(R, calls):
    # The conclusion forall x. P(x) does not match the goal's shape at all.
    goal = Forall(Y, And(q(Y), q(Y)))
    axiom = ForallPred(PV, Forall(X, PredicateApp("Other", 0, ())))
    result = R.SOLInstantiateRule().match_and_instantiate(axiom, goal)
    assert calls.names() == ["ho_pattern_unify", "ho_pattern_unify", "instantiate_induction", "to_cnf"]
    assert calls.log[1][1] == (axiom.body, goal) and calls.log[2][1] == (goal.body, goal.variable)
    assert result == clausifier.to_cnf(kb_ext.instantiate_induction(goal.body, goal.variable))


@pytest.mark.parametrize(
    "matcher_result",
    [None, {}, {PredicateVariable("Other", 1): ((X,), q(X))}],
    ids=["none", "empty-mapping", "without-the-variable"],
)
def test_results_that_count_as_no_match(R, monkeypatch, calls, matcher_result):
    monkeypatch.setattr(substitutions_ext, "ho_pattern_unify", lambda *a, **k: matcher_result)
    rule = R.SOLInstantiateRule()
    assert rule.match_and_instantiate(INDUCTION, q(X)) == []
    result = rule.match_and_instantiate(INDUCTION, Forall(X, q(X)))
    assert "substitute_predicate" not in calls.names() and "instantiate_induction" in calls.names()
    assert result == clausifier.to_cnf(kb_ext.instantiate_induction(q(X), X))


@pytest.mark.parametrize(
    "goal, expect_clauses",
    [(q(X), False), (Forall(X, q(X)), True)],
    ids=["goal-not-quantified", "quantified-goal"],
)
def test_first_order_axiom_uses_only_the_induction_fallback(R, calls, goal, expect_clauses):
    result = R.SOLInstantiateRule().match_and_instantiate(Forall(X, q(X)), goal, None)
    assert "ho_pattern_unify" not in calls.names()
    logged = list(calls.log)
    if expect_clauses:
        assert result == clausifier.to_cnf(kb_ext.instantiate_induction(goal.body, goal.variable))
    else:
        assert result == [] and logged == []


def test_apply_and_apply_rule_pass_the_signature(R, calls):
    rule = R.SOLInstantiateRule()
    goal = Forall(X, q(X))
    direct = rule.match_and_instantiate(INDUCTION, goal, "s1")
    assert rule.apply(INDUCTION, goal, signature="s1") == direct
    assert R.apply_rule(rule, [INDUCTION, goal], {"signature": "s2"}) == direct
    assert [kwargs for name, _, kwargs in calls.log if name == "to_cnf"] == [
        {"signature": "s1"}, {"signature": "s1"}, {"signature": "s2"}]
    assert len(direct) > 1


@pytest.mark.parametrize("where", ["ho_pattern_unify", "substitute_predicate", "to_cnf"])
def test_errors_of_the_outside_modules_reach_the_caller(R, monkeypatch, where):
    class Outside(Exception):
        pass

    def fail(*args, **kwargs):
        raise Outside(where)

    module = clausifier if where == "to_cnf" else substitutions_ext
    monkeypatch.setattr(module, where, fail)
    with pytest.raises(Outside, match=where):
        R.SOLInstantiateRule().match_and_instantiate(INDUCTION, Forall(X, q(X)))


def test_missing_modules_or_names_raise_import_error_on_every_call(R, monkeypatch):
    rule = R.SOLInstantiateRule()
    monkeypatch.setitem(sys.modules, "veltrin.sol.kb_ext", None)
    for _ in range(2):
        with pytest.raises(ImportError):
            rule.match_and_instantiate(q(X), q(X))
    monkeypatch.undo()
    from veltrin.sol import ast_ext

    monkeypatch.delattr(ast_ext, "ExistsPred")
    with pytest.raises(ImportError, match="cannot import name 'ExistsPred'"):
        rule.match_and_instantiate(q(X), q(X))
    monkeypatch.undo()
    assert rule.match_and_instantiate(q(X), q(X)) == []
