"""Shared builders and checkers for the tableau tests."""
import pytest

from veltrin.constructive import tableau
from veltrin.constructive.common import FALSUM, VERUM
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

P, Q, R = (PredicateApp(name, 0, ()) for name in "PQR")


def forces(model, world, formula):
    """Kripke forcing in a finite model given by a KripkeModel."""
    above = [v for u, v in model.relations if u == world]
    if formula == FALSUM:
        return False
    if formula == VERUM:
        return True
    if isinstance(formula, PredicateApp):
        return formula in model.valuation.get(world, [])
    if isinstance(formula, And):
        return forces(model, world, formula.left) and forces(model, world, formula.right)
    if isinstance(formula, Or):
        return forces(model, world, formula.left) or forces(model, world, formula.right)
    if isinstance(formula, Implies):
        return all(not forces(model, v, formula.left) or forces(model, v, formula.right)
                   for v in above)
    if isinstance(formula, Not):
        return all(not forces(model, v, formula.operand) for v in above)
    if isinstance(formula, Iff):
        return forces(model, world, Implies(formula.left, formula.right)) and \
            forces(model, world, Implies(formula.right, formula.left))
    raise TypeError(formula)


def is_kripke_frame(model):
    """Reflexive, transitive relation and monotone valuation."""
    pairs = set(model.relations)
    reflexive = all((w, w) in pairs for w in model.worlds)
    transitive = all((u, x) in pairs for u, v in pairs for y, x in pairs if v == y)
    monotone = all(set(model.valuation[u]) <= set(model.valuation[v]) for u, v in pairs)
    return reflexive and transitive and monotone


class ObjectPathProver(tableau.TableauProver):
    """Overrides a hook with the same behaviour, so every step runs on
    `_BranchState` objects through the instance."""

    def _next_node_id(self):
        return super()._next_node_id()


def leaves(node):
    if not node.children:
        return [node]
    return [leaf for child in node.children for leaf in leaves(child)]


@pytest.fixture
def atoms():
    return P, Q, R
