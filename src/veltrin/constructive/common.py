"""Constants, predicates and normalisation shared by the intuitionistic provers."""
from veltrin.core.ast import (
    And, Equality, Exists, Forall, Formula, Iff, Implies, Not, Or, PredicateApp,
)

FALSUM = PredicateApp("_bot", 0, ())
VERUM = PredicateApp("_top", 0, ())


def _require_formula(f, function):
    if not isinstance(f, Formula):
        raise TypeError(f"{function}() expects a formula, not {type(f).__name__}")


def _is_falsum(f) -> bool:
    _require_formula(f, "_is_falsum")
    return f == FALSUM


def _is_verum(f) -> bool:
    _require_formula(f, "_is_verum")
    return f == VERUM


def _is_atomic(f) -> bool:
    _require_formula(f, "_is_atomic")
    return isinstance(f, (PredicateApp, Equality))


def normalize_formula(f):
    """Rewrite ``~A`` to ``A -> _bot`` and ``A <-> B`` to ``(A -> B) & (B -> A)``,
    and drop verum from compound formulas by the intuitionistic unit laws.
    Returns ``f`` itself where nothing changes."""
    _require_formula(f, "normalize_formula")
    if isinstance(f, Not):
        return _simplify(Implies(normalize_formula(f.operand), FALSUM))
    if isinstance(f, Iff):
        left, right = normalize_formula(f.left), normalize_formula(f.right)
        return _simplify(And(_simplify(Implies(left, right)), _simplify(Implies(right, left))))
    if isinstance(f, (And, Or, Implies)):
        left, right = normalize_formula(f.left), normalize_formula(f.right)
        if left is f.left and right is f.right:
            return _simplify(f)
        return _simplify(type(f)(left, right))
    if isinstance(f, (Forall, Exists)):
        body = normalize_formula(f.body)
        return f if body is f.body else type(f)(f.variable, body)
    return f


def _simplify(f):
    """Apply the verum unit laws at the top of ``f`` (children already normal)."""
    if isinstance(f, Implies):
        if _is_verum(f.left):
            return f.right
        if _is_verum(f.right):
            return VERUM
    elif isinstance(f, And):
        if _is_verum(f.right):
            return f.left
        if _is_verum(f.left):
            return f.right
    elif isinstance(f, Or):
        if _is_verum(f.left) or _is_verum(f.right):
            return VERUM
    return f


def _formula_weight(f) -> int:
    """Weight for the termination order of the contraction-free calculus."""
    if isinstance(f, Not):
        return _formula_weight(f.operand) + 1 + 1  # A -> _bot
    if isinstance(f, Iff):
        a, b = _formula_weight(f.left), _formula_weight(f.right)
        return 2 * (a + b + 1) + 2
    if isinstance(f, And):
        return _formula_weight(f.left) + _formula_weight(f.right) + 2
    if isinstance(f, (Or, Implies)):
        return _formula_weight(f.left) + _formula_weight(f.right) + 1
    if isinstance(f, (Forall, Exists)):
        return _formula_weight(f.body) + 1
    return 1
