"""Shared fixtures for the zarn tests: atoms, random formulas, and two
independent checks of a derivation (a rule checker and a plain Python search).
"""
import itertools

import pytest
from hypothesis import strategies as st

from veltrin.constructive.common import FALSUM, VERUM
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

zarn = pytest.importorskip("veltrin.constructive.zarn")

P, Q, R, S, T = (PredicateApp(name, 0, ()) for name in "PQRST")
AXIOMS = {"Ax", "L_Bot", "R_Top"}


@pytest.fixture(scope="session")
def atoms():
    return P, Q, R, S, T


def formulas(max_leaves=8, atoms=(P, Q, R), constants=(FALSUM,), connectives=(And, Or, Implies)):
    """Hypothesis strategy of propositional formulas."""
    leaves = st.sampled_from(atoms + constants)
    return st.recursive(
        leaves,
        lambda inner: st.builds(lambda cls, a, b: cls(a, b), st.sampled_from(connectives), inner, inner),
        max_leaves=max_leaves,
    )


@pytest.fixture(scope="session")
def formula_strategy():
    return formulas


# --- a second, independent search: the rules written plainly in Python --------------

def reference_search(antecedents, goal):
    """The contraction-free search on tuples; returns (rule, ants, goal, premises) or None."""
    gamma = tuple(antecedents)

    def node(rule, *premises):
        return (rule, gamma, goal, premises)

    def rest(i):
        return gamma[:i] + gamma[i + 1:]

    if goal == VERUM:
        return node("R_Top")
    if FALSUM in gamma:
        return node("L_Bot")
    if goal in gamma:
        return node("Ax")
    if isinstance(goal, Implies):
        p = reference_search(gamma + (goal.left,), goal.right)
        return p and node("R_Imp", p)
    if isinstance(goal, And):
        p1 = reference_search(gamma, goal.left)
        p2 = p1 and reference_search(gamma, goal.right)
        return p2 and node("R_And", p1, p2)
    committed = [
        ("L_And", lambda a: isinstance(a, And), lambda a: [(a.left, a.right)]),
        ("L_Or", lambda a: isinstance(a, Or), lambda a: [(a.left,), (a.right,)]),
        ("L_Imp_Atom",
         lambda a: isinstance(a, Implies) and isinstance(a.left, PredicateApp) and a.left in gamma,
         lambda a: [(a.right,)]),
        ("L_Imp_And", lambda a: isinstance(a, Implies) and isinstance(a.left, And),
         lambda a: [(Implies(a.left.left, Implies(a.left.right, a.right)),)]),
        ("L_Imp_Or", lambda a: isinstance(a, Implies) and isinstance(a.left, Or),
         lambda a: [(Implies(a.left.left, a.right), Implies(a.left.right, a.right))]),
    ]
    for rule, fits, extras in committed:
        for i, a in enumerate(gamma):
            if fits(a):
                found = []
                for extra in extras(a):
                    p = reference_search(rest(i) + extra, goal)
                    if p is None:
                        return None
                    found.append(p)
                return node(rule, *found)
    if isinstance(goal, Or):
        for rule, side in (("R_Or1", goal.left), ("R_Or2", goal.right)):
            p = reference_search(gamma, side)
            if p is not None:
                return node(rule, p)
    for i, a in enumerate(gamma):
        if isinstance(a, Implies) and isinstance(a.left, Implies):
            c, d, b = a.left.left, a.left.right, a.right
            p1 = reference_search(rest(i) + (Implies(d, b), c), d)
            p2 = p1 and reference_search(rest(i) + (b,), goal)
            if p2:
                return node("L_Imp_Imp", p1, p2)
    return None


def as_tuples(node):
    """A ZarnProofNode as the (rule, ants, goal, premises) tuples of reference_search."""
    return (node.rule, tuple(node.sequent.antecedents), node.sequent.succedent,
            tuple(as_tuples(p) for p in node.premises))


@pytest.fixture(scope="session")
def reference():
    return reference_search


@pytest.fixture(scope="session")
def to_tuples():
    return as_tuples


# --- the rule checker --------------------------------------------------------------

def _first(gamma, test):
    return next((i for i, a in enumerate(gamma) if test(a)), None)


def expected_premises(rule, gamma, goal):
    """Every list of premise sequents the rule allows from (gamma, goal); [] if it cannot apply."""
    gamma = tuple(gamma)
    rest = lambda i: gamma[:i] + gamma[i + 1:]  # noqa: E731
    imp = isinstance
    if rule == "R_Imp" and imp(goal, Implies):
        return [[(gamma + (goal.left,), goal.right)]]
    if rule == "R_And" and imp(goal, And):
        return [[(gamma, goal.left), (gamma, goal.right)]]
    if rule in ("R_Or1", "R_Or2") and imp(goal, Or):
        return [[(gamma, goal.left if rule == "R_Or1" else goal.right)]]
    principal = {
        "L_And": lambda a: imp(a, And),
        "L_Or": lambda a: imp(a, Or),
        "L_Imp_Atom": lambda a: imp(a, Implies) and imp(a.left, PredicateApp) and a.left in gamma,
        "L_Imp_And": lambda a: imp(a, Implies) and imp(a.left, And),
        "L_Imp_Or": lambda a: imp(a, Implies) and imp(a.left, Or),
    }
    if rule in principal:
        i = _first(gamma, principal[rule])
        if i is None:
            return []
        a = gamma[i]
        extras = {
            "L_And": lambda: [(a.left, a.right)],
            "L_Or": lambda: [(a.left,), (a.right,)],
            "L_Imp_Atom": lambda: [(a.right,)],
            "L_Imp_And": lambda: [(Implies(a.left.left, Implies(a.left.right, a.right)),)],
            "L_Imp_Or": lambda: [(Implies(a.left.left, a.right), Implies(a.left.right, a.right))],
        }[rule]()
        return [[(rest(i) + e, goal) for e in extras]]
    if rule == "L_Imp_Imp":
        return [[(rest(i) + (Implies(a.left.right, a.right), a.left.left), a.left.right),
                 (rest(i) + (a.right,), goal)]
                for i, a in enumerate(gamma) if imp(a, Implies) and imp(a.left, Implies)]
    return []


def check_derivation(node):
    """Assert that every node's premises are exactly what its rule builds from its sequent.
    A node object that occurs more than once (a shared sub-derivation) is checked once."""
    stack, seen = [node], set()
    while stack:
        n = stack.pop()
        if id(n) in seen:
            continue
        seen.add(id(n))
        gamma, goal = n.sequent.antecedents, n.sequent.succedent
        assert isinstance(gamma, tuple) and isinstance(n.premises, tuple)
        if n.rule == "R_Top":
            assert goal == VERUM and n.premises == ()
        elif n.rule == "L_Bot":
            assert FALSUM in gamma and n.premises == ()
        elif n.rule == "Ax":
            assert goal in gamma and n.premises == ()
        else:
            got = [(p.sequent.antecedents, p.sequent.succedent) for p in n.premises]
            assert got in expected_premises(n.rule, gamma, goal), n.rule
        stack.extend(n.premises)
    return True


@pytest.fixture(scope="session")
def checker():
    return check_derivation


# --- classical truth tables ------------------------------------------------------------

def evaluate(formula, values):
    if formula == FALSUM:
        return False
    if formula == VERUM:
        return True
    if isinstance(formula, PredicateApp):
        return values[formula]
    if isinstance(formula, Not):
        return not evaluate(formula.operand, values)
    left, right = evaluate(formula.left, values), evaluate(formula.right, values)
    return {And: left and right, Or: left or right, Implies: (not left) or right,
            Iff: left == right}[type(formula)]


def classically_valid(formula, premises=(), atoms=(P, Q, R, S, T)):
    for bits in itertools.product((False, True), repeat=len(atoms)):
        values = dict(zip(atoms, bits))
        if all(evaluate(p, values) for p in premises) and not evaluate(formula, values):
            return False
    return True


@pytest.fixture(scope="session")
def tautology():
    return classically_valid
