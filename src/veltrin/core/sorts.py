"""Sorts of terms: a small hierarchy with subsort compatibility."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional

from veltrin.core._stablehash import combine


@dataclass(frozen=True, slots=True, eq=True)
class Sort:
    """A named sort, optionally the subsort of ``parent``."""

    name: str
    parent: Optional["Sort"] = None
    _hash: int = field(init=False, repr=False, compare=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash", combine("Sort", self.name, self.parent))

    def __hash__(self):
        return self._hash

    def __str__(self):
        return self.name


Ind = Sort("Ind")
Nat = Sort("Nat", parent=Ind)
Bool = Sort("Bool")


def is_compatible(expected, actual) -> bool:
    """True when a term of sort ``actual`` may stand where ``expected`` is required."""
    sort = actual
    while sort is not None:
        if sort == expected:
            return True
        sort = getattr(sort, "parent", None)
    return False


def sort_of_term(term):
    """The sort of a variable or constant, the return sort of a function application."""
    from veltrin.core.ast import Constant, FunctionApp, Variable

    if isinstance(term, (Variable, Constant)):
        return term.sort
    if isinstance(term, FunctionApp):
        return term.return_sort
    raise TypeError(f"not a term: {term!r}")
