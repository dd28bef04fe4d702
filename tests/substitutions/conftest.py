import pytest

from veltrin.core.ast import Constant, FunctionApp, PredicateApp, Variable
from veltrin.core.sorts import Nat

substitutions = pytest.importorskip("veltrin.core.substitutions")


class Builders:
    x, y, z, w = Variable(0), Variable(1), Variable(2), Variable(3)
    a, b, c = Constant("a"), Constant("b"), Constant("c")
    n = Variable(7, sort=Nat)

    @staticmethod
    def f(*args):
        return FunctionApp("f", len(args), tuple(args))

    @staticmethod
    def g(*args):
        return FunctionApp("g", len(args), tuple(args))

    @staticmethod
    def P(*args):
        return PredicateApp("P", len(args), tuple(args))

    @staticmethod
    def Q(*args):
        return PredicateApp("Q", len(args), tuple(args))


@pytest.fixture
def B():
    return Builders


@pytest.fixture
def S():
    return substitutions
