"""Helpers shared by the test modules (importable: tests/ is on pytest's path)."""
import dataclasses


def loose(cls, *values):
    """A node of `cls` holding `values` as they are. The constructors refuse
    parts that are not formulas or terms; tests of how the modules treat such
    parts build them here."""
    node = object.__new__(cls)
    for field, value in zip(dataclasses.fields(cls), values):
        object.__setattr__(node, field.name, value)
    object.__setattr__(node, "_hash", hash((cls.__name__,) + tuple(id(v) for v in values)))
    return node


# The start of a script for a fresh interpreter: SHARED, the caller's list
# that hostile callbacks empty, and Clearing, a variable whose hashing
# empties it. The robustness scripts of several modules build on it.
CLEARING_PRELUDE = '''
from veltrin.core.ast import Variable

SHARED = []


class Clearing(Variable):
    """A variable whose hashing empties SHARED."""
    __slots__ = ()

    def __hash__(self):
        SHARED.clear()
        return Variable.__hash__(self)
'''
