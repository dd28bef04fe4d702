"""Syntax-tree nodes of first-order terms and formulas.

Every node is an immutable, slotted dataclass with structural equality. Each
node computes a content hash once, at construction, from its class name and
its fields (see ``_stablehash``), so hashing is O(1) and identical in every
process.
"""
from __future__ import annotations

from dataclasses import dataclass, field, fields

from veltrin.core._stablehash import combine
from veltrin.core.sorts import Ind, Sort


class Node:
    """Shared behaviour of terms and formulas: cached content hash and infix text."""

    __slots__ = ()

    def __post_init__(self):
        values = [getattr(self, f.name) for f in fields(self) if f.compare]
        object.__setattr__(self, "_hash", combine(type(self).__name__, *values))

    def __hash__(self):
        return self._hash

    def __eq__(self, other):
        if self is other:
            return True
        if other.__class__ is not self.__class__:
            return NotImplemented
        if self._hash != other._hash:
            return False
        return all(
            getattr(self, f.name) == getattr(other, f.name) for f in fields(self) if f.compare
        )

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __str__(self):
        from veltrin.core.parser import to_string

        return to_string(self)


class Term(Node):
    """Base kind of terms."""

    __slots__ = ()


class Formula(Node):
    """Base kind of formulas."""

    __slots__ = ()


def _node(cls):
    # Keep the shared __eq__/__hash__/__str__ of Node: dataclass(eq=True) would
    # otherwise generate its own __eq__ in the class body.
    cls.__eq__ = Node.__eq__
    cls.__ne__ = Node.__ne__
    cls.__hash__ = Node.__hash__
    cls.__str__ = Node.__str__
    return dataclass(frozen=True, slots=True, eq=True, repr=True)(cls)


_HASH = dict(init=False, repr=False, compare=False, default=0)


@_node
class Variable(Term):
    id: int
    sort: Sort = Ind
    kind: str = "var"
    _hash: int = field(**_HASH)


@_node
class Constant(Term):
    name: str
    sort: Sort = Ind
    _hash: int = field(**_HASH)


@_node
class FunctionApp(Term):
    func: str
    arity: int
    args: tuple = ()
    return_sort: Sort = Ind
    _hash: int = field(**_HASH)


@_node
class PredicateApp(Formula):
    pred: object
    arity: int
    args: tuple = ()
    _hash: int = field(**_HASH)


@_node
class Equality(Formula):
    left: Term
    right: Term
    _hash: int = field(**_HASH)


@_node
class Not(Formula):
    operand: Formula
    _hash: int = field(**_HASH)


@_node
class And(Formula):
    left: Formula
    right: Formula
    _hash: int = field(**_HASH)


@_node
class Or(Formula):
    left: Formula
    right: Formula
    _hash: int = field(**_HASH)


@_node
class Implies(Formula):
    left: Formula
    right: Formula
    _hash: int = field(**_HASH)


@_node
class Iff(Formula):
    left: Formula
    right: Formula
    _hash: int = field(**_HASH)


@_node
class Forall(Formula):
    variable: Variable
    body: Formula
    _hash: int = field(**_HASH)


@_node
class Exists(Formula):
    variable: Variable
    body: Formula
    _hash: int = field(**_HASH)


def _children(node):
    """The sub-nodes of ``node`` in field order, binders excluded."""
    if isinstance(node, (FunctionApp, PredicateApp)):
        return node.args
    if isinstance(node, Not):
        return (node.operand,)
    if isinstance(node, (Equality, And, Or, Implies, Iff)):
        return (node.left, node.right)
    body = getattr(node, "body", None)
    return () if body is None else (body,)


def free_variables(node) -> set:
    """The variables occurring free in a term or formula (for a term: all of them)."""
    if isinstance(node, Variable):
        return {node}
    result = set()
    for child in _children(node):
        result |= free_variables(child)
    variable = getattr(node, "variable", None)
    if isinstance(node, (Forall, Exists)) or isinstance(variable, Variable):
        result.discard(variable)
    return result


def bound_variables(formula) -> set:
    """Every variable bound by a quantifier anywhere inside ``formula``."""
    result = set()
    variable = getattr(formula, "variable", None)
    if isinstance(variable, Variable) and hasattr(formula, "body"):
        result.add(variable)
    for child in _children(formula):
        if isinstance(child, Formula) or hasattr(child, "body"):
            result |= bound_variables(child)
    return result
