"""Intuitionistic propositional proof search in the contraction-free sequent calculus G4ip."""
from dataclasses import dataclass, field
from typing import Any, Iterable, Sequence

from veltrin.constructive.common import FALSUM as FALSUM
from veltrin.constructive.common import VERUM as VERUM
from veltrin.constructive.common import _formula_weight as _formula_weight
from veltrin.constructive.common import _is_atomic as _is_atomic
from veltrin.constructive.common import _is_falsum as _is_falsum
from veltrin.constructive.common import _is_verum as _is_verum
from veltrin.constructive.common import normalize_formula as normalize_formula
from veltrin.core.ast import Formula

__all__ = [
    "FALSUM",
    "VERUM",
    "_is_falsum",
    "_is_verum",
    "_is_atomic",
    "normalize_formula",
    "_formula_weight",
    "Sequent",
    "ZarnProofNode",
    "ZarnProofTree",
    "ZarnProver",
    "prove_zarn",
]

@dataclass(frozen=True)
class Sequent:
    antecedents: tuple[Formula, ...] = field(default_factory=tuple)
    succedent: Formula = ...
    # Any iterable of antecedents is accepted and stored as a tuple.
    def __init__(self, antecedents: Iterable[Formula] = ..., succedent: Formula = ...) -> None: ...
    def __post_init__(self) -> None: ...
    def to_string(self, notation: str = "infix") -> str: ...

@dataclass(frozen=True)
class ZarnProofNode:
    sequent: Sequent
    rule: str
    premises: tuple[ZarnProofNode, ...] = field(default_factory=tuple)
    def to_dict(self) -> dict[str, Any]: ...

class ZarnProofTree:
    root: ZarnProofNode
    def __init__(self, root: ZarnProofNode) -> None: ...
    @property
    def depth(self) -> int: ...
    @property
    def size(self) -> int: ...
    def is_valid(self) -> bool: ...
    def to_ascii(self) -> str: ...
    def to_latex(self) -> str: ...
    def to_dict(self) -> dict[str, Any]: ...

class ZarnProver:
    def prove(self, target: Formula, premises: Sequence[Formula] | None = None) -> ZarnProofTree | None: ...
    def is_provable(self, target: Formula, premises: Sequence[Formula] | None = None) -> bool: ...
    def _search(self, seq: Sequent) -> ZarnProofNode | None: ...

def prove_zarn(formula: Formula, premises: Sequence[Formula] | None = None) -> ZarnProofTree | None: ...
def _native_search(seq: Sequent, guided: bool = True) -> ZarnProofNode | None: ...
