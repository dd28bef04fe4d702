import importlib.util
from pathlib import Path

import pytest
from hypothesis import strategies as st

from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.core.sorts import Bool

rules = pytest.importorskip("veltrin.prover.rules")
from veltrin.prover.clausifier import Clause, Literal  # noqa: E402


def _app(symbol, kind):
    def build(*args):
        return kind(symbol, len(args), tuple(args))
    return build


class Builders:
    x, y, z, w = Variable(0), Variable(1), Variable(2), Variable(3)
    a, b, c = Constant("a"), Constant("b"), Constant("c")
    f, g = _app("f", FunctionApp), _app("g", FunctionApp)
    P, Q, R = _app("P", PredicateApp), _app("Q", PredicateApp), _app("R", PredicateApp)
    Eq = Equality

    @staticmethod
    def lit(atom, positive=True):
        return Literal(atom=atom, positive=positive)

    @staticmethod
    def neg(atom):
        return Literal(atom=atom, positive=False)

    @staticmethod
    def clause(*literals):
        """A clause of literals; bare atoms stand for positive literals."""
        return Clause(frozenset(l if isinstance(l, Literal) else Literal(atom=l) for l in literals))


@pytest.fixture(scope="session")
def B():
    return Builders


@pytest.fixture(scope="session")
def R():
    return rules


def _load_transcription():
    path = Path(__file__).with_name("transcription.py")
    spec = importlib.util.spec_from_file_location("rules_transcription", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def reference():
    """The clause rules written out in plain Python, a second method to compare against."""
    return _load_transcription()


# --- random clauses over a small signature ------------------------------------------

_VARIABLES = [Variable(i) for i in range(4)] + [Variable(9, sort=Bool)]
_CONSTANTS = [Constant("a"), Constant("b"), Constant("t", sort=Bool)]


def _terms():
    leaves = st.sampled_from(_VARIABLES + _CONSTANTS)
    return st.recursive(
        leaves,
        lambda inner: st.one_of(
            st.builds(lambda t: FunctionApp("f", 1, (t,)), inner),
            st.builds(lambda s, t: FunctionApp("g", 2, (s, t)), inner, inner),
        ),
        max_leaves=4,
    )


def _atoms():
    terms = _terms()
    return st.one_of(
        st.builds(lambda t: PredicateApp("P", 1, (t,)), terms),
        st.builds(lambda s, t: PredicateApp("Q", 2, (s, t)), terms, terms),
        st.just(PredicateApp("R", 0, ())),
        st.builds(lambda s, t: Equality(s, t), terms, terms),
    )


def _clauses(max_size=3):
    literal = st.builds(lambda atom, positive: Literal(atom=atom, positive=positive), _atoms(),
                        st.booleans())
    return st.frozensets(literal, max_size=max_size).map(Clause)


@pytest.fixture(scope="session")
def clauses():
    """Strategy factory: random clauses of up to ``max_size`` literals (draw with st.data())."""
    return _clauses
