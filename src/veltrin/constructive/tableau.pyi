"""Intuitionistic propositional validity by labelled Kripke tableaux."""
from dataclasses import dataclass, field
from enum import Enum
from typing import Any, Sequence

from veltrin.constructive.common import FALSUM as FALSUM
from veltrin.constructive.common import VERUM as VERUM
from veltrin.constructive.kripke import KripkeModel as KripkeModel
from veltrin.constructive.kripke import World as World
from veltrin.core.ast import Formula

__all__ = [
    "FALSUM",
    "VERUM",
    "Sign",
    "World",
    "SignedFormula",
    "KripkeModel",
    "TableauNode",
    "TableauProofTree",
    "TableauProofResult",
    "TableauProver",
    "prove_tableau",
]

class Sign(str, Enum):
    TRUE = "T"
    FALSE = "F"

@dataclass(frozen=True)
class SignedFormula:
    sign: Sign
    formula: Formula
    world: World
    def to_string(self, notation: str = "infix") -> str: ...

@dataclass
class _BranchState:
    worlds: list[World] = field(default_factory=list)
    relations: dict[World, set[World]] = field(default_factory=dict)
    t_formulas: dict[World, set[Formula]] = field(default_factory=dict)
    f_formulas: dict[World, set[Formula]] = field(default_factory=dict)
    applied_rules: set[tuple[Any, ...]] = field(default_factory=set)
    def copy(self) -> _BranchState: ...
    def add_world(self, world: World) -> None: ...
    def add_relation(self, source: World, target: World) -> None: ...
    def add_t_formula(self, world: World, formula: Formula) -> None: ...
    def add_f_formula(self, world: World, formula: Formula) -> None: ...

@dataclass
class TableauNode:
    id: int
    signed_formula: SignedFormula | None = None
    rule: str = ""
    world: World | None = None
    children: list[TableauNode] = field(default_factory=list)
    is_closed: bool = False
    clash_details: str | None = None
    def is_leaf(self) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self, prefix: str = "", is_last: bool = True) -> str: ...

class TableauProofTree:
    root: TableauNode
    def __init__(self, root: TableauNode) -> None: ...
    def is_closed(self) -> bool: ...
    def get_depth(self) -> int: ...
    def get_size(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...
    def to_latex(self) -> str: ...

@dataclass
class TableauProofResult:
    is_valid: bool
    tree: TableauProofTree
    countermodel: KripkeModel | None = None
    target: Formula | None = None
    premises: tuple[Formula, ...] = ()
    def to_dict(self) -> dict[str, Any]: ...
    def to_string(self) -> str: ...

class TableauProver:
    max_depth: int
    max_worlds: int
    _node_counter: int
    def __init__(self, max_depth: int = 100, max_worlds: int = 50) -> None: ...
    def _next_node_id(self) -> int: ...
    def _check_clash(self, state: _BranchState) -> tuple[World, Formula, str] | None: ...
    def _expand_branch(
        self, state: _BranchState, node: TableauNode, depth: int
    ) -> tuple[bool, _BranchState | None]: ...
    def prove(self, target: Formula, premises: Sequence[Formula] | None = None) -> TableauProofResult: ...
    def is_valid(self, target: Formula, premises: Sequence[Formula] | None = None) -> bool: ...
    def countermodel(self, target: Formula, premises: Sequence[Formula] | None = None) -> KripkeModel | None: ...
    def _extract_countermodel(self, state: _BranchState) -> KripkeModel: ...

def prove_tableau(
    formula: Formula,
    premises: Sequence[Formula] | None = None,
    max_depth: int = 100,
    max_worlds: int = 50,
) -> TableauProofResult: ...
