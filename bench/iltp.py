"""Reader for the propositional ILTP problems (TPTP ``fof`` syntax).

``load(path)`` gives ``(premises, conjecture, status)`` built from the
``veltrin.core.ast`` formulas: axioms (and every other non-conjecture role)
become premises in file order, ``~`` is ``Not``, ``<=>`` is ``Iff``, ``$false``
and ``$true`` are falsum and verum. A problem without conjecture asks for
falsum. ``status`` is the ``% Status (intuit.)`` header (Theorem,
Non-Theorem, Unsolved, ...).
"""
from __future__ import annotations

import os
import re
import sys
from pathlib import Path

from veltrin.constructive.common import FALSUM, VERUM
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

ILTP_ROOT = Path(os.environ.get("ILTP_ROOT", Path(__file__).resolve().parents[1].parent
                                / "shared" / "data" / "iltp-prop" / "Problems"))

_LEXEME = re.compile(
    r"\s+|%[^\n]*|/\*.*?\*/|(?P<tok><~>|<=>|=>|<=|~&|~\||[~&|(),.\[\]]|\$?\w+|'[^']*')", re.S)
_STATUS = re.compile(r"^%\s*Status\s*\(intuit\.\)\s*:\s*(\S+)", re.M)


def problem_paths(root: Path = ILTP_ROOT) -> list[Path]:
    """Every ``.p`` problem under ``root``, sorted by name."""
    return sorted(root.rglob("*.p"), key=lambda p: p.name)


def require_problem_paths(root: Path = ILTP_ROOT) -> list[Path]:
    """``problem_paths(root)``; exits with an error when there are none, so that
    a benchmark never reports on zero problems."""
    paths = problem_paths(root)
    if not paths:
        sys.exit(f"no ILTP problems (*.p) under {root}: set ILTP_ROOT to their folder")
    return paths


def _tokens(text: str) -> list[str]:
    out, pos = [], 0
    while pos < len(text):
        match = _LEXEME.match(text, pos)
        if match is None:
            raise SyntaxError(f"unexpected {text[pos]!r} at offset {pos}")
        if match.group("tok"):
            out.append(match.group("tok"))
        pos = match.end()
    return out


class _Reader:
    def __init__(self, tokens: list[str]):
        self.tokens, self.pos = tokens, 0
        self.atoms: dict[str, PredicateApp] = {}

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def next(self, expected=None):
        token = self.peek()
        if token is None or (expected is not None and token != expected):
            raise SyntaxError(f"expected {expected!r}, found {token!r}")
        self.pos += 1
        return token

    def formula(self):
        left = self.unit()
        op = self.peek()
        if op in ("&", "|"):  # associative chains, grouped to the left
            cls = And if op == "&" else Or
            while self.peek() == op:
                self.next()
                left = cls(left, self.unit())
            return left
        build = {
            "=>": lambda a, b: Implies(a, b),
            "<=": lambda a, b: Implies(b, a),
            "<=>": lambda a, b: Iff(a, b),
            "<~>": lambda a, b: Not(Iff(a, b)),
            "~&": lambda a, b: Not(And(a, b)),
            "~|": lambda a, b: Not(Or(a, b)),
        }.get(op)
        if build is None:
            return left
        self.next()
        return build(left, self.unit())

    def unit(self):
        token = self.next()
        if token == "~":
            return Not(self.unit())
        if token == "(":
            inner = self.formula()
            self.next(")")
            return inner
        if token == "$false":
            return FALSUM
        if token == "$true":
            return VERUM
        if re.fullmatch(r"[a-z]\w*", token):
            return self.atoms.setdefault(token, PredicateApp(token, 0, ()))
        raise SyntaxError(f"unexpected token {token!r}")

    def statement(self):
        self.next("fof")
        self.next("(")
        self.next()
        self.next(",")
        role = self.next()
        self.next(",")
        formula = self.formula()
        depth = 0
        while depth or self.peek() != ")":  # skip annotations
            depth += {"(": 1, ")": -1}.get(self.next(), 0)
        self.next(")")
        self.next(".")
        return role, formula


def parse(text: str):
    """``(premises, conjecture, status)`` of a problem text."""
    reader = _Reader(_tokens(text))
    premises, conjecture = [], None
    while reader.peek() is not None:
        role, formula = reader.statement()
        if role == "conjecture":
            conjecture = formula
        else:
            premises.append(formula)
    match = _STATUS.search(text)
    return premises, FALSUM if conjecture is None else conjecture, match.group(1) if match else "Unknown"


def load(path) -> tuple:
    """``(premises, conjecture, status)`` of the problem file at ``path``."""
    # Some problems nest parentheses a few thousand deep.
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 100_000))
    return parse(Path(path).read_text())


if __name__ == "__main__":
    import collections

    counts = collections.Counter()
    for path in problem_paths():
        premises, conjecture, status = load(path)
        counts[status] += 1
    print(dict(counts), sum(counts.values()))
