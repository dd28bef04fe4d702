"""prove_zarn against prove_tableau: two different methods, one logic.

Wherever the tableau decides a formula without reaching its depth or world
bound, both provers must give the same verdict. A closed tableau is trusted as
it is; an open one only when its tree stays below the depth bound and its
countermodel below the world bound (otherwise the branch may have been cut off).
"""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.constructive.common import FALSUM, VERUM
from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

zarn = pytest.importorskip("veltrin.constructive.zarn")
tableau = pytest.importorskip("veltrin.constructive.tableau")

ATOMS = tuple(PredicateApp(name, 0, ()) for name in "PQR")
MAX_DEPTH, MAX_WORLDS = 60, 12


def formulas(max_leaves):
    return st.recursive(
        st.sampled_from(ATOMS + (FALSUM, VERUM)),
        lambda inner: st.one_of(
            st.builds(lambda cls, a, b: cls(a, b), st.sampled_from([And, Or, Implies, Iff]), inner, inner),
            st.builds(Not, inner)),
        max_leaves=max_leaves)


def tableau_verdict(formula, premises):
    """True/False when the tableau decides within its bounds, else None."""
    result = tableau.prove_tableau(formula, premises, max_depth=MAX_DEPTH, max_worlds=MAX_WORLDS)
    if result.is_valid:
        return True
    model = result.countermodel
    if result.tree.get_depth() >= MAX_DEPTH or model is None or len(model.worlds) >= MAX_WORLDS:
        return None
    return False


@pytest.mark.parametrize(
    "formula, provable",
    [
        (Implies(ATOMS[0], ATOMS[0]), True),
        (Or(ATOMS[0], Not(ATOMS[0])), False),
        (Not(Not(Or(ATOMS[0], Not(ATOMS[0])))), True),
        (Implies(Implies(Implies(ATOMS[0], ATOMS[1]), ATOMS[0]), ATOMS[0]), False),
        (Implies(Not(Not(ATOMS[0])), ATOMS[0]), False),
        (Iff(And(ATOMS[0], ATOMS[1]), And(ATOMS[1], ATOMS[0])), True),
    ],
    ids=["identity", "excluded-middle", "double-negated-lem", "peirce", "double-negation",
         "and-commutes"],
)
def test_known_formulas(formula, provable):
    assert (zarn.prove_zarn(formula) is not None) is provable
    assert tableau_verdict(formula, None) in (provable, None)


def test_the_tableau_decides_most_small_formulas():
    # Guards the comparison below against comparing nothing.
    import random

    rng = random.Random(7)

    def draw(size):
        if size <= 1:
            return rng.choice(ATOMS + (FALSUM,))
        cls = rng.choice([And, Or, Implies, Implies, Not])
        if cls is Not:
            return Not(draw(size - 1))
        left = rng.randint(1, size - 1)
        return cls(draw(left), draw(size - left))

    sample = [draw(rng.randint(2, 6)) for _ in range(100)]
    verdicts = [tableau_verdict(f, None) for f in sample]
    assert sum(v is not None for v in verdicts) >= 60
    assert sum(v is True for v in verdicts) >= 10
    for formula, verdict in zip(sample, verdicts):
        if verdict is not None:
            assert (zarn.prove_zarn(formula) is not None) is verdict


@settings(max_examples=300, deadline=None, derandomize=True)
@given(formula=formulas(7), premises=st.lists(formulas(3), max_size=2))
def test_random_formulas_agree_where_the_tableau_decides(formula, premises):
    expected = tableau_verdict(formula, premises)
    if expected is None:
        return
    tree = zarn.prove_zarn(formula, premises)
    assert (tree is not None) is expected
    if tree is not None:
        assert tree.is_valid()
