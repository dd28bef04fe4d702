"""Equality of literals and clauses, native where the node support is built.

The reference is the ``__eq__`` that ``dataclasses`` generates for the same
fields on the running interpreter (a tuple comparison up to 3.12, field by
field with ``self is other`` first from 3.13). Each case runs twice, once
with that generated method put back on ``Literal`` and ``Clause`` and once
with the installed one, and must give the same results, raise the same
errors and make the same calls of the callers' objects in the same order.
"""
import dataclasses
import sys

import pytest

from veltrin.core import ast
from veltrin.core.ast import Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal

from support import loose

native = pytest.mark.skipif(ast._nodes is None, reason="built without veltrin.core._nodes")


@dataclasses.dataclass(frozen=True, slots=True)
class _LiteralShape:
    atom: object
    positive: bool = True
    _hash: int = dataclasses.field(init=False, repr=False, compare=False, default=0)


@dataclasses.dataclass(frozen=True, slots=True)
class _ClauseShape:
    literals: frozenset
    _hash: int = dataclasses.field(init=False, repr=False, compare=False, default=0)


GENERATED = {Literal: _LiteralShape.__eq__, Clause: _ClauseShape.__eq__}

CALLS = []


class Boom(Exception):
    pass


class Verdict:
    """A non-bool answer of ==, whose truth is asked for loudly."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        CALLS.append(("bool", self.value))
        return self.value

    def __repr__(self):
        return f"Verdict({self.value})"


class Polarity:
    """A polarity that is not a bool: == answers `answer` (raising Boom when
    it is None) and records the call."""

    def __init__(self, name, answer):
        self.name, self.answer = name, answer

    def __eq__(self, other):
        CALLS.append(("polarity", self.name, getattr(other, "name", other)))
        if self.answer is None:
            raise Boom(self.name)
        return self.answer

    def __bool__(self):
        return True

    __hash__ = object.__hash__


class LoudSort:
    """A sort equal to every LoudSort, recording each comparison; raising Boom when told to."""

    _hash = 11

    def __init__(self, name, raises=False):
        self.name, self.raises = name, raises

    def __eq__(self, other):
        CALLS.append(("sort", self.name, getattr(other, "name", other)))
        if self.raises:
            raise Boom(self.name)
        return isinstance(other, LoudSort)

    __hash__ = object.__hash__


class ClassyObject:
    """An object whose __class__ is asked for loudly and claims to be a Literal."""

    @property
    def __class__(self):
        CALLS.append(("__class__",))
        return Literal


class SubLiteral(Literal):
    """Inherits Literal's __eq__."""

    __slots__ = ()


class SubClause(Clause):
    __slots__ = ()


class CallerPredicate(PredicateApp):
    """A caller's atom class, with Node's __eq__."""

    __slots__ = ()


class CallerEquality(Equality):
    """A caller's atom class with an __eq__ of its own."""

    __slots__ = ()

    def __eq__(self, other):
        CALLS.append(("caller-equality",))
        return Equality.__eq__(self, other)

    __hash__ = Equality.__hash__


class Colliding(Literal):
    """Literals that all hash alike and record each comparison, so that a
    frozen set holding several of them compares them with one another."""

    __slots__ = ()

    def __eq__(self, other):
        CALLS.append(("colliding", str(self), str(other)))
        return Literal.__eq__(self, other)

    def __hash__(self):
        return 7


def p(*args):
    return PredicateApp("P", len(args), args)


x, y = Variable(0), Variable(1)
px, py = p(x), p(y)
fx = FunctionApp("f", 1, (x,))
NAN = float("nan")
SHARED_ATOM = p(FunctionApp("g", 2, (x, y)))
SHARED_SET = frozenset({Colliding(p(x)), Colliding(p(y)), Colliding(p(fx))})
LITERAL = Literal(px)


def loud_atom(name, raises=False):
    return p(Variable(0, sort=LoudSort(name, raises)))


LITERAL_PAIRS = {
    "equal-built-apart": (Literal(p(fx, y)), Literal(p(FunctionApp("f", 1, (Variable(0),)), Variable(1)))),
    "equalities-built-apart": (Literal(Equality(fx, y), False), Literal(Equality(fx, Variable(1)), False)),
    "other-polarity": (Literal(px), Literal(p(Variable(0)), False)),
    "same-atom-other-polarity": (Literal(SHARED_ATOM), Literal(SHARED_ATOM, False)),
    "other-atom": (Literal(px), Literal(py)),
    "other-arity": (Literal(px), Literal(p(x, x))),
    "atom-classes-differ": (Literal(px), Literal(Equality(x, x))),
    "identity": (LITERAL, LITERAL),
    "other-class": (Literal(px), object()),
    "none": (Literal(px), None),
    "a-clause": (Literal(px), Clause(frozenset({Literal(px)}))),
    "claims-the-class": (Literal(px), ClassyObject()),
    "subclass-right": (Literal(px), SubLiteral(px)),
    "subclass-left": (SubLiteral(px), Literal(px)),
    "subclasses": (SubLiteral(px), SubLiteral(p(Variable(0)))),
    "caller-atoms": (Literal(CallerPredicate("P", 1, (x,))), Literal(CallerPredicate("P", 1, (x,)))),
    "caller-atom-one-side": (Literal(CallerPredicate("P", 1, (x,))), Literal(px)),
    "caller-atom-with-eq": (Literal(CallerEquality(x, y)), Literal(CallerEquality(x, y), False)),
    "int-polarity": (Literal(px, 1), Literal(px, True)),
    "zero-polarity": (Literal(px, 0), Literal(px, False)),
    "shared-nan-polarity": (Literal(px, NAN), Literal(px, NAN)),
    "recorded-polarities": (Literal(px, Polarity("a", True)), Literal(px, Polarity("b", True))),
    "non-bool-answer": (Literal(px, Polarity("a", Verdict(False))), Literal(px, Polarity("b", 1))),
    "raising-polarity": (Literal(px, Polarity("a", None)), Literal(px, Polarity("b", None))),
    "leaf-eq-in-atoms": (Literal(loud_atom("a")), Literal(loud_atom("b"), False)),
    "leaf-eq-equal": (Literal(loud_atom("a")), Literal(loud_atom("b"))),
    "raising-leaf": (Literal(loud_atom("a", raises=True)), Literal(loud_atom("b", raises=True))),
    "empty-slots": (object.__new__(Literal), Literal(px)),
    "both-empty": (object.__new__(Literal), object.__new__(Literal)),
    "loose-atoms": (loose(Literal, "P", True), loose(Literal, "P", True)),
    "loose-atom-one-side": (loose(Literal, ("P",), True), Literal(px)),
}


def four(leaf):
    return frozenset({Literal(p(leaf)), Literal(p(leaf, fx), False), Literal(Equality(leaf, fx)),
                      Literal(PredicateApp("Q", 0, ()))})


CLAUSE = Clause(four(x))
CLAUSE_PAIRS = {
    "equal-built-apart": (Clause(four(x)), Clause(four(Variable(0)))),
    "one-literal-differs": (Clause(four(x)), Clause(four(y))),
    "sizes-differ": (Clause(frozenset({Literal(px)})), Clause(frozenset({Literal(px), Literal(py)}))),
    "empty": (Clause(frozenset()), Clause(frozenset())),
    "identity": (CLAUSE, CLAUSE),
    "other-class": (Clause(frozenset()), frozenset()),
    "a-literal": (Clause(frozenset({Literal(px)})), Literal(px)),
    "claims-the-class": (Clause(frozenset()), ClassyObject()),
    "subclass-right": (Clause(four(x)), SubClause(four(x))),
    "subclasses": (SubClause(four(x)), SubClause(four(y))),
    "literal-subclass-inside": (Clause(frozenset({SubLiteral(px)})), Clause(frozenset({Literal(px)}))),
    "colliding-literals": (Clause(frozenset({Colliding(px), Colliding(py)})),
                           Clause(frozenset({Colliding(p(Variable(0))), Colliding(p(Variable(1)))}))),
    "shared-literal-set": (Clause(SHARED_SET), Clause(SHARED_SET)),
    "leaf-eq-inside": (Clause(frozenset({Literal(loud_atom("a"))})), Clause(frozenset({Literal(loud_atom("b"))}))),
    "raising-leaf-inside": (Clause(frozenset({Literal(loud_atom("a", raises=True))})),
                            Clause(frozenset({Literal(loud_atom("b", raises=True))}))),
    "empty-slot": (object.__new__(Clause), Clause(frozenset())),
    "loose-tuple": (loose(Clause, (Literal(px),)), loose(Clause, (Literal(px),))),
    "loose-one-side": (loose(Clause, [Literal(px)]), Clause(frozenset({Literal(px)}))),
}

PAIRS = {**{f"literal-{k}": v for k, v in LITERAL_PAIRS.items()},
         **{f"clause-{k}": v for k, v in CLAUSE_PAIRS.items()}}


def observe(operation):
    """What `operation()` gave (its type and repr, or the error) and the calls it made."""
    CALLS.clear()
    try:
        result = operation()
    except Exception as error:  # noqa: BLE001 - the errors themselves are compared
        seen = ("raised", type(error), str(error))
    else:
        seen = ("returned", type(result), repr(result))
    return seen, list(CALLS)


@pytest.fixture
def with_generated_eq(monkeypatch):
    """observe(operation) while Literal and Clause have the generated __eq__."""

    def run(operation):
        with monkeypatch.context() as patched:
            for cls, generated in GENERATED.items():
                patched.setattr(cls, "__eq__", generated)
            return observe(operation)

    return run


OPERATIONS = {
    "method": lambda left, right: left.__eq__(right),
    "eq": lambda left, right: left == right,
    "ne": lambda left, right: left != right,
    "reflected": lambda left, right: right == left,
    "set-member": lambda left, right: left in {right},
    "in-frozensets": lambda left, right: frozenset({left}) == frozenset({right}),
}


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
@pytest.mark.parametrize("left, right", PAIRS.values(), ids=PAIRS.keys())
def test_equality_is_the_generated_method_s(left, right, operation, with_generated_eq):
    expected = with_generated_eq(lambda: operation(left, right))
    assert observe(lambda: operation(left, right)) == expected


@pytest.mark.parametrize("left, right, expected", [
    (Literal(p(fx)), Literal(p(FunctionApp("f", 1, (Variable(0),)))), True),
    (Literal(px), Literal(px, False), False),
    (Literal(px), Literal(py), False),
    (Literal(px), Literal(Equality(x, x)), False),
    (LITERAL, LITERAL, True),
    (Literal(px), SubLiteral(px), False),
    (SubLiteral(px), SubLiteral(px), True),
    (Literal(px, 1), Literal(px, True), True),
    (Clause(four(x)), Clause(four(Variable(0))), True),
    (Clause(four(x)), Clause(four(y)), False),
    (Clause(frozenset()), frozenset(), False),
    (Clause(four(x)), SubClause(four(x)), False),
], ids=["equal", "polarity", "atom", "atom-class", "identity", "subclass", "subclasses", "int-polarity",
        "clause-equal", "clause-differs", "clause-vs-frozenset", "clause-subclass"])
def test_answers(left, right, expected):
    assert (left == right) is expected and (right == left) is expected
    assert (left != right) is (not expected) and (right != left) is (not expected)


def test_non_bool_answers_come_back_as_the_generated_method_gives_them():
    answer = Verdict(True)
    left, right = Literal(px, Polarity("a", answer)), Literal(px, Polarity("b", True))
    result = left.__eq__(right)
    assert result is GENERATED[Literal](left, right)
    assert result is (answer if sys.version_info >= (3, 13) else True)


@pytest.mark.parametrize("pair", ["raising-polarity", "raising-leaf"])
def test_errors_of_field_comparisons_pass_through(pair):
    left, right = LITERAL_PAIRS[pair]
    with pytest.raises(Boom, match="a"):
        left == right  # noqa: B015
    with pytest.raises(Boom, match="a"):
        left != right  # noqa: B015
    with pytest.raises(Boom):
        Clause(frozenset({left})) == Clause(frozenset({right}))  # noqa: B015


def test_membership_in_sets_of_literals_and_clauses():
    literals = {Literal(p(fx)), Literal(px, False), Literal(Equality(x, y))}
    assert Literal(p(FunctionApp("f", 1, (Variable(0),)))) in literals
    assert Literal(px) not in literals and Literal(Equality(x, y), False) not in literals
    clauses = {Clause(four(x)), Clause(frozenset())}
    assert Clause(four(Variable(0))) in clauses and Clause(four(y)) not in clauses
    assert len({Clause(four(x)), Clause(four(Variable(0))), SubClause(four(x))}) == 2


class RebindingSort(LoudSort):
    """A sort whose comparison gives the literal at `target` another polarity."""

    target = None

    def __eq__(self, other):
        object.__setattr__(RebindingSort.target, "positive", False)
        return super().__eq__(other)

    __hash__ = object.__hash__


def test_fields_changed_while_comparing_are_read_as_the_generated_method_reads_them(with_generated_eq):
    def compare():
        left = Literal(p(Variable(0, sort=RebindingSort("a"))))
        right = Literal(p(Variable(0, sort=RebindingSort("b"))))
        RebindingSort.target = left
        return left == right

    assert observe(compare) == with_generated_eq(compare)


@native
def test_class_changes_are_noticed(monkeypatch):
    left, right = Literal(px), Literal(p(Variable(0)))
    assert type(Literal.__dict__["__eq__"]).__name__ == "method_descriptor"
    assert left == right
    monkeypatch.setattr(Literal, "positive", property(lambda self: CALLS.append("positive") or True),
                        raising=True)
    CALLS.clear()
    assert left == right and CALLS == ["positive", "positive"]
    monkeypatch.undo()
    monkeypatch.setattr(Literal, "__getattribute__",
                        lambda self, name: CALLS.append(name) or object.__getattribute__(self, name))
    CALLS.clear()
    assert left == right and CALLS[:2] == ["__class__", "__class__"]
    monkeypatch.undo()
    monkeypatch.setattr(PredicateApp, "__eq__", lambda self, other: CALLS.append("atom") or True)
    CALLS.clear()
    assert left == Literal(py) and CALLS == ["atom"]
    monkeypatch.undo()
    assert left != Literal(py)


@native
def test_equality_paths_leak_nothing(assert_no_leaks):
    name, sort = "leak-check", LoudSort("leak")
    pairs = [LITERAL_PAIRS[key] for key in ("equal-built-apart", "other-atom", "atom-classes-differ",
                                            "other-class", "subclass-left", "caller-atom-with-eq",
                                            "int-polarity", "non-bool-answer", "empty-slots")]
    pairs += [CLAUSE_PAIRS[key] for key in ("equal-built-apart", "one-literal-differs", "a-literal",
                                            "subclasses", "colliding-literals", "shared-literal-set",
                                            "loose-one-side")]
    raising = [LITERAL_PAIRS["raising-polarity"], LITERAL_PAIRS["raising-leaf"],
               CLAUSE_PAIRS["raising-leaf-inside"]]

    def operations():
        for left, right in pairs:
            try:
                left == right, left != right, right == left  # noqa: B015
            except AttributeError:
                pass
        for left, right in raising:
            with pytest.raises(Boom):
                left == right  # noqa: B015
        Literal(PredicateApp(name, 1, (Variable(0, sort=sort),))) == Literal(
            PredicateApp(name, 1, (Variable(0, sort=sort),)))  # noqa: B015
        CALLS.clear()

    compared = [value for pair in pairs + raising for value in pair if isinstance(value, (Literal, Clause))]
    assert_no_leaks(operations, [name, sort, px, SHARED_SET, *compared])
