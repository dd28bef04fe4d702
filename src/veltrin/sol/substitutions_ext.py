"""Higher-order pattern matching and substitution of predicate variables."""
from __future__ import annotations

from dataclasses import fields

from veltrin.core.ast import (
    And, Exists, Forall, Formula, Iff, Implies, Not, Or, PredicateApp, Variable,
)
from veltrin.core.substitutions import substitute_formula
from veltrin.sol.ast_ext import ExistsPred, ForallPred, PredicateVariable


def _pattern_parameters(pattern):
    """The argument variables of an application ``P(x1, ..., xn)`` of a predicate
    variable to distinct variables, or None when ``pattern`` is not one."""
    if not isinstance(pattern, PredicateApp) or not isinstance(pattern.pred, PredicateVariable):
        return None
    args = tuple(pattern.args)
    if not all(isinstance(a, Variable) for a in args) or len(set(args)) != len(args):
        return None
    return args


def _match(pattern, target, bindings) -> bool:
    params = _pattern_parameters(pattern)
    if params is not None:
        pair = (params, target)
        if pattern.pred in bindings and bindings[pattern.pred] != pair:
            return False
        bindings[pattern.pred] = pair
        return True
    if type(pattern) is not type(target):
        return False
    if not hasattr(pattern, "__dataclass_fields__"):
        return pattern == target
    for f in fields(pattern):
        if not f.compare:
            continue
        p, t = getattr(pattern, f.name), getattr(target, f.name)
        if isinstance(p, Formula):
            if not _match(p, t, bindings):
                return False
        elif p != t:
            return False
    return True


def ho_pattern_unify(pattern, target, bound_vars=None):
    """Match ``pattern`` against ``target`` node for node.

    An application ``P(x1, ..., xn)`` of a predicate variable to distinct
    variables matches any subformula F of the target and binds ``P`` to
    ``((x1, ..., xn), F)``; a second occurrence of ``P`` must meet an equal
    pair. Everything else must be equal (no first-order binding).
    ``bound_vars`` is accepted and does not change the matching.

    Returns the dictionary of bindings, or None when there is no match.
    """
    bindings = {}
    return bindings if _match(pattern, target, bindings) else None


def substitute_predicate(formula, mapping):
    """Replace every application ``P(t1, ..., tn)`` of a predicate variable bound in
    ``mapping`` to ``((x1, ..., xn), template)`` by the template with each xi
    replaced by ti (capture-avoiding). A ``ForallPred``/``ExistsPred`` over ``P``
    hides ``P`` inside it."""
    if isinstance(formula, PredicateApp):
        if isinstance(formula.pred, PredicateVariable) and formula.pred in mapping:
            params, template = mapping[formula.pred]
            return substitute_formula(template, dict(zip(params, formula.args)))
        return formula
    if isinstance(formula, Not):
        return Not(substitute_predicate(formula.operand, mapping))
    if isinstance(formula, (And, Or, Implies, Iff)):
        return type(formula)(substitute_predicate(formula.left, mapping),
                             substitute_predicate(formula.right, mapping))
    if isinstance(formula, (Forall, Exists)):
        return type(formula)(formula.variable, substitute_predicate(formula.body, mapping))
    if isinstance(formula, (ForallPred, ExistsPred)):
        inner = {p: v for p, v in mapping.items() if p != formula.variable}
        return type(formula)(formula.variable, substitute_predicate(formula.body, inner))
    return formula
