"""Induction instances for universally quantified goals."""
from __future__ import annotations

from veltrin.core.ast import And, Constant, Forall, FunctionApp, Implies
from veltrin.core.substitutions import substitute_formula


def instantiate_induction(body, variable):
    """The induction instance of ``forall variable. body`` over zero and successor:
    ``(body[v:=0] & forall v. (body -> body[v:=s(v)])) -> forall v. body``, where
    ``0`` is a constant and ``s`` a unary function, both of the variable's sort."""
    zero = Constant("0", sort=variable.sort)
    successor = FunctionApp("s", 1, (variable,), variable.sort)
    base = substitute_formula(body, {variable: zero})
    step = Forall(variable, Implies(body, substitute_formula(body, {variable: successor})))
    return Implies(And(base, step), Forall(variable, body))
