"""Syntax-tree nodes of first-order terms and formulas.

Every node is an immutable, slotted dataclass with structural equality. Each
node computes a content hash once, at construction, from its class name and
its fields (see ``_stablehash``), so hashing is O(1) and identical in every
process.

Constructors refuse inconsistent nodes: an arity that differs from the number
of arguments (``ValueError``), arguments that are not a tuple of terms, a
child of the wrong kind or a symbol that is not a text (``TypeError``), and a
variable id that is not a non-negative integer (``TypeError`` for a value that
is not an ``int``, ``bool`` included; ``ValueError`` for a negative one). The
checks are cheap, a few type tests per node, and never walk below the node's
own children.

Where the extension module ``veltrin.core._nodes`` is built, a call of one of
these classes, the hash, ``==`` and the two walks run in C++, with the same
results; subclasses, and anything the native code does not know exactly, go
through the Python code below, which stays in place.
"""
from __future__ import annotations

import sys
from dataclasses import dataclass, field, fields
from typing import TYPE_CHECKING, Any, Callable, TypeVar, overload
from zlib import crc32

from veltrin.core._stablehash import combine, stable_hash, stable_hash_of_parts, tag_hasher
from veltrin.core.sorts import Ind, Sort

try:
    from veltrin.core import _nodes
except ImportError:  # a build without the native support: the classes below work as they are
    _nodes = None


_COMPARED: dict = {}


def _compared_fields(cls) -> tuple:
    names = _COMPARED.get(cls)
    if names is None:
        names = _COMPARED[cls] = tuple(f.name for f in fields(cls) if f.compare)
    return names


def _part_hash(value):
    """stable_hash(value), with the common cases first."""
    cls = value.__class__
    if cls is str:
        return crc32(value.encode("utf-8", "surrogatepass"))
    if cls is int:
        return hash(value)
    if cls is tuple:
        return stable_hash_of_parts([_part_hash(part) for part in value])
    cached = getattr(value, "_hash", None)  # nodes and sorts carry theirs
    if cached.__class__ is int:
        return cached
    return stable_hash(value)


def _hash_setter(cls, check=None):
    """A __post_init__ that runs ``check`` (if any), then stores the content hash,
    written out for cls's fields."""
    names = _compared_fields(cls)
    parts = ", ".join(f"_part_hash(self.{name})" for name in names)
    source = (f"def __post_init__(self):\n"
              + ("    _check(self)\n" if check is not None else "")
              + f"    _set(self, '_hash', combine_hashes(({parts},)))\n")
    namespace = {"_set": object.__setattr__, "_part_hash": _part_hash, "_check": check,
                 "combine_hashes": tag_hasher(cls.__name__)}
    exec(source, namespace)
    return namespace["__post_init__"]


class Node:
    """Shared behaviour of terms and formulas: cached content hash and infix text."""

    __slots__ = ()

    def __post_init__(self):
        cls = type(self)
        values = [getattr(self, name) for name in _compared_fields(cls)]
        object.__setattr__(self, "_hash", combine(cls.__name__, *values))

    def __hash__(self):
        return self._hash

    def __eq__(self, other):
        # Iterative, so that comparing deeply nested nodes never exhausts the C stack.
        if self is other:
            return True
        if other.__class__ is not self.__class__:
            return NotImplemented
        pending = [(self, other)]
        while pending:
            a, b = pending.pop()
            if a is b:
                continue
            if isinstance(a, Node):
                if a.__class__ is not b.__class__ or a._hash != b._hash:
                    return False
                for name in _compared_fields(a.__class__):
                    pending.append((getattr(a, name), getattr(b, name)))
            elif isinstance(a, tuple) and isinstance(b, tuple):
                if len(a) != len(b):
                    return False
                pending.extend(zip(a, b))
            elif a != b:
                return False
        return True

    def __str__(self):
        from veltrin.core.parser import to_string

        return to_string(self)


class Term(Node):
    """Base kind of terms."""

    __slots__ = ()


class Formula(Node):
    """Base kind of formulas."""

    __slots__ = ()


if _nodes is not None:
    _nodes.register_bases(Node, Term, Formula, _compared_fields)


# Type checkers learn from dataclass_transform that _node makes frozen dataclasses,
# and so see the generated constructors; at run time the marker changes nothing.
if sys.version_info >= (3, 11):
    from typing import dataclass_transform
elif TYPE_CHECKING:
    from typing_extensions import dataclass_transform
else:
    def dataclass_transform(**_options):
        return lambda decorator: decorator


_NodeClass = TypeVar("_NodeClass", bound=type)


@overload
def _node(cls: _NodeClass, *, check: Callable[[Any], None] | None = None) -> _NodeClass: ...
@overload
def _node(cls: None = None, *,
          check: Callable[[Any], None] | None = None) -> Callable[[_NodeClass], _NodeClass]: ...


@dataclass_transform(frozen_default=True, field_specifiers=(field,))
def _node(cls=None, *, check=None):
    """Make ``cls`` a node class; ``check(node)`` (optional) refuses inconsistent nodes."""
    if cls is None:
        return lambda cls: _node(cls, check=check)
    # Keep the shared __eq__/__hash__/__str__ of Node: dataclass(eq=True) would
    # otherwise generate its own __eq__ in the class body.
    cls.__eq__ = Node.__eq__
    cls.__hash__ = Node.__hash__
    cls.__str__ = Node.__str__
    cls = dataclass(frozen=True, slots=True, eq=True, repr=True)(cls)
    cls.__post_init__ = _hash_setter(cls, check)
    if _nodes is not None:
        # Calls of exactly this class are then built, hashed and compared in C++;
        # everything else still goes through __init__ and __post_init__ above.
        _nodes.install_node(cls, "none" if check is None else _NATIVE_CHECKS.get(check, "python"))
    return cls


# --- construction checks -------------------------------------------------------
# Each takes the new node. A consistent node costs a few type tests (one per
# argument of an application); messages are built only on the way to an error.


def _is_int(value) -> bool:
    return value.__class__ is int or (isinstance(value, int) and not isinstance(value, bool))


def _refuse(node, field_name, expected, value):
    raise TypeError(f"{type(node).__name__} {field_name} must be {expected}, "
                    f"not {type(value).__name__}")


def _refuse_children(node, field_names, kind):
    for name in field_names:
        value = getattr(node, name)
        if not isinstance(value, kind):
            _refuse(node, name, "a " + kind.__name__, value)


def _check_args(node):
    """args: a tuple of terms whose length is the node's arity."""
    args = node.args
    if args.__class__ is not tuple and not isinstance(args, tuple):
        _refuse(node, "args", "a tuple of terms", args)
    for arg in args:
        if not isinstance(arg, Term):
            raise TypeError(f"{type(node).__name__} args must be a tuple of terms, "
                            f"not a tuple holding {type(arg).__name__}")
    arity = node.arity
    if arity.__class__ is not int and not _is_int(arity):
        _refuse(node, "arity", "an int", arity)
    if arity != len(args):
        raise ValueError(f"{type(node).__name__} arity {arity} does not match "
                         f"its {len(args)} argument{'' if len(args) == 1 else 's'}")


def _check_variable(node):
    id_ = node.id
    if id_.__class__ is not int and not _is_int(id_):
        _refuse(node, "id", "a non-negative int", id_)
    if id_ < 0:
        raise ValueError(f"Variable id must be a non-negative int, not {id_}")


def _check_constant(node):
    if node.name.__class__ is not str and not isinstance(node.name, str):
        _refuse(node, "name", "a str", node.name)


def _check_function_app(node):
    if node.func.__class__ is not str and not isinstance(node.func, str):
        _refuse(node, "func", "a str", node.func)
    _check_args(node)


_PREDICATE_VARIABLE = []  # veltrin.sol.ast_ext.PredicateVariable, once imported


def _is_predicate_variable(value) -> bool:
    if not _PREDICATE_VARIABLE:
        # Imported on first need: the second-order module imports this one.
        from veltrin.sol.ast_ext import PredicateVariable

        _PREDICATE_VARIABLE.append(PredicateVariable)
    return isinstance(value, _PREDICATE_VARIABLE[0])


def _check_predicate_app(node):
    pred = node.pred
    if pred.__class__ is not str and not isinstance(pred, str) and not _is_predicate_variable(pred):
        _refuse(node, "pred", "a str or a PredicateVariable", pred)
    _check_args(node)


def _check_equality(node):
    if not (isinstance(node.left, Term) and isinstance(node.right, Term)):
        _refuse_children(node, ("left", "right"), Term)


def _check_not(node):
    if not isinstance(node.operand, Formula):
        _refuse_children(node, ("operand",), Formula)


def _check_binary(node):
    if not (isinstance(node.left, Formula) and isinstance(node.right, Formula)):
        _refuse_children(node, ("left", "right"), Formula)


def _check_quantifier(node):
    if not isinstance(node.variable, Variable):
        _refuse_children(node, ("variable",), Variable)
    if not isinstance(node.body, Formula):
        _refuse_children(node, ("body",), Formula)


# The native constructor accepts a value without calling the check only where
# the check accepts it without a second look (exact ints and texts, a tuple of
# terms, children of the right kinds); any other value goes to the check
# itself. A change to a check must keep the native side's condition
# (cpp/interop/nodes_build.cpp, passes_natively) at least as strict.
_NATIVE_CHECKS = {
    _check_variable: "variable",
    _check_constant: "constant",
    _check_function_app: "function_app",
    _check_predicate_app: "predicate_app",
    _check_equality: "equality",
    _check_not: "not",
    _check_binary: "binary",
    _check_quantifier: "quantifier",
}


@_node(check=_check_variable)
class Variable(Term):
    id: int
    sort: Sort = Ind
    kind: str = "var"
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_constant)
class Constant(Term):
    name: str
    sort: Sort = Ind
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_function_app)
class FunctionApp(Term):
    func: str
    arity: int
    args: tuple = ()
    return_sort: Sort = Ind
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_predicate_app)
class PredicateApp(Formula):
    pred: object
    arity: int
    args: tuple = ()
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_equality)
class Equality(Formula):
    left: Term
    right: Term
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_not)
class Not(Formula):
    operand: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_binary)
class And(Formula):
    left: Formula
    right: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_binary)
class Or(Formula):
    left: Formula
    right: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_binary)
class Implies(Formula):
    left: Formula
    right: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_binary)
class Iff(Formula):
    left: Formula
    right: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_quantifier)
class Forall(Formula):
    variable: Variable
    body: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


@_node(check=_check_quantifier)
class Exists(Formula):
    variable: Variable
    body: Formula
    _hash: int = field(init=False, repr=False, compare=False, default=0)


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


def _binder(node):
    """The first-order variable a quantifier node binds, or None."""
    variable = getattr(node, "variable", None)
    return variable if isinstance(variable, Variable) and hasattr(node, "body") else None


def free_variables(node) -> set:
    """The variables occurring free in a term or formula (for a term: all of them)."""
    result = set()
    # Walk without recursion; each entry carries the binders above it.
    pending = [(node, frozenset())]
    while pending:
        current, bound = pending.pop()
        if isinstance(current, Variable):
            if current not in bound:
                result.add(current)
            continue
        variable = _binder(current)
        if variable is not None:
            bound = bound | {variable}
        pending.extend((child, bound) for child in _children(current))
    return result


def bound_variables(formula) -> set:
    """Every variable bound by a quantifier anywhere inside ``formula``."""
    result = set()
    pending = [formula]
    while pending:
        current = pending.pop()
        variable = _binder(current)
        if variable is not None:
            result.add(variable)
        pending.extend(child for child in _children(current) if not isinstance(child, Term))
    return result


# The walks above, kept under these names when the native ones replace them.
_python_free_variables, _python_bound_variables = free_variables, bound_variables

if _nodes is not None:
    # The native walks give the same sets, built in the same order; they hand
    # any node they do not know exactly to the Python functions above.
    free_variables, bound_variables = _nodes.register_roles(
        {cls.__name__: cls for cls in (Variable, Constant, FunctionApp, PredicateApp, Equality,
                                       Not, And, Or, Implies, Iff, Forall, Exists)},
        _python_free_variables, _python_bound_variables)
