"""Second-order syntax: predicate variables and quantifiers over them.

A predicate variable is applied through an ordinary ``PredicateApp`` whose
``pred`` is the ``PredicateVariable``.
"""
from __future__ import annotations

from dataclasses import dataclass, field

from veltrin.core._stablehash import combine
from veltrin.core.ast import Formula, _node


@dataclass(frozen=True, slots=True)
class PredicateVariable:
    """A variable ranging over predicates of the given arity."""

    name: str
    arity: int
    _hash: int = field(init=False, repr=False, compare=False, default=0)

    def __post_init__(self):
        object.__setattr__(self, "_hash", combine("PredicateVariable", self.name, self.arity))

    def __hash__(self):
        return self._hash

    def __str__(self):
        return self.name


@_node
class ForallPred(Formula):
    """``forall P. body`` over a predicate variable ``P``."""

    variable: PredicateVariable
    body: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node
class ExistsPred(Formula):
    """``exists P. body`` over a predicate variable ``P``."""

    variable: PredicateVariable
    body: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)
