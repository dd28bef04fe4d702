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
