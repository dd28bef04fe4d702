"""Printing of terms and formulas in infix or LaTeX notation."""
from veltrin.core.ast import (
    And, Constant, Equality, Exists, FunctionApp, Iff, Implies, Not, Or,
    PredicateApp, Variable,
)

_BINARY = {
    And: (" & ", r" \land "),
    Or: (" | ", r" \lor "),
    Implies: (" -> ", r" \to "),
    Iff: (" <-> ", r" \leftrightarrow "),
}
_SPECIAL_ATOMS = {"_bot": r"\bot", "_top": r"\top"}


def to_string(node, notation="infix"):
    """Render ``node`` as text; ``notation="latex"`` selects LaTeX, anything else infix."""
    return _render(node, notation == "latex", False)


def _application(symbol, args, latex):
    if not args:
        return symbol
    # A list, not a generator: the recursion then stays in Python frames.
    return symbol + "(" + ", ".join([_render(a, latex, False) for a in args]) + ")"


def _render(node, latex, nested):
    if isinstance(node, Variable):
        return f"v_{{{node.id}}}" if latex else f"v{node.id}"
    if isinstance(node, Constant):
        return str(node.name)
    if isinstance(node, FunctionApp):
        return _application(str(node.func), node.args, latex)
    if isinstance(node, PredicateApp):
        symbol = node.pred if isinstance(node.pred, str) else getattr(node.pred, "name", node.pred)
        if latex and not node.args and symbol in _SPECIAL_ATOMS:
            return _SPECIAL_ATOMS[symbol]
        return _application(str(symbol), node.args, latex)
    if isinstance(node, Not):
        return (r"\neg " if latex else "~") + _render(node.operand, latex, True)
    if isinstance(node, Equality):
        text = _render(node.left, latex, False) + " = " + _render(node.right, latex, False)
    elif isinstance(node, tuple(_BINARY)):
        op = next(v for k, v in _BINARY.items() if isinstance(node, k))[latex]
        text = _render(node.left, latex, True) + op + _render(node.right, latex, True)
    elif hasattr(node, "variable") and hasattr(node, "body"):
        word = "exists" if isinstance(node, Exists) or "Exists" in type(node).__name__ else "forall"
        binder = "\\" + word if latex else word
        variable = node.variable
        name = _render(variable, latex, False) if isinstance(variable, Variable) else str(
            getattr(variable, "name", variable))
        text = f"{binder} {name}. " + _render(node.body, latex, True)
    else:
        raise TypeError(f"cannot print {type(node).__name__}")
    return f"({text})" if nested else text
