"""Node and clause classes built, hashed, compared and walked natively.

The reference throughout is the Python code the native paths replace, which
stays reachable: a class's own ``__init__`` and ``__post_init__`` (called on an
object made by ``object.__new__``), ``Node.__eq__`` and ``Node.__hash__``, the
walks kept as ``ast._python_free_variables`` / ``_python_bound_variables`` and
the clause methods kept in the clausifier.
"""
import copy
import dataclasses
import inspect
import pickle
import sys
import types

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrin.core import ast
from veltrin.core._stablehash import combine
from veltrin.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Node, Not, Or,
    PredicateApp, Variable, bound_variables, free_variables,
)
from veltrin.core.sorts import Bool, Ind, Nat, Sort
from veltrin.prover import clausifier
from veltrin.prover.clausifier import Clause, Literal
from veltrin.sol.ast_ext import ExistsPred, ForallPred, PredicateVariable

native = pytest.mark.skipif(ast._nodes is None, reason="built without veltrin.core._nodes")

x, y, z = Variable(0), Variable(1, sort=Nat, kind="param"), Variable(2)
a, b = Constant("a"), Constant("b", sort=Nat)
P, Q = PredicateApp("P", 0, ()), PredicateApp("Q", 1, (x,))
PV = PredicateVariable("X", 1)


def python_built(cls, *args, **kwargs):
    """What the class's Python __init__ and __post_init__ make of the arguments."""
    node = object.__new__(cls)
    cls.__init__(node, *args, **kwargs)
    return node


def outcome(build):
    """(fields, hash) of what `build()` makes, or (error class, message)."""
    try:
        node = build()
    except Exception as error:  # noqa: BLE001 - the errors themselves are compared
        return type(error), str(error)
    values = tuple(getattr(node, f.name) for f in dataclasses.fields(node))
    return type(node), values


def formula_hash(value):
    """The content hash of a node, literal or clause by the _stablehash formula."""
    if isinstance(value, Literal):
        return combine("Literal", value.atom, bool(value.positive))
    if isinstance(value, Clause):
        return combine("Clause", *sorted(hash(literal) for literal in value.literals))
    names = [f.name for f in dataclasses.fields(value) if f.compare]
    return combine(type(value).__name__, *(getattr(value, name) for name in names))


def every_node(value):
    """`value` and every node, literal or clause inside it."""
    pending, seen = [value], []
    while pending:
        current = pending.pop()
        if isinstance(current, (Node, Literal, Clause)):
            seen.append(current)
            pending.extend(getattr(current, f.name) for f in dataclasses.fields(current))
        elif isinstance(current, (tuple, frozenset)):
            pending.extend(current)
    return seen


def nested(depth, leaf):
    """f(f(...f(leaf)...)) with `depth` applications."""
    term = leaf
    for _ in range(depth):
        term = FunctionApp("f", 1, (term,))
    return term


# --- hash values ---------------------------------------------------------------------

HASHED = {
    "variable": x,
    "variable-sort-kind": y,
    "variable-big-id": Variable(2**70),
    "variable-modulus-id": Variable(2**61 - 1),
    "constant-unicode": Constant("cé∆\U0001F600"),
    "constant-surrogate": Constant("x\ud800y"),
    "constant-tuple-sort": Constant("c", sort=(1, ("a", None), True, (-1, -2))),
    "constant-none-sort": Constant("c", sort=None),
    "function": FunctionApp("f", 2, (x, FunctionApp("g", 1, (b,), Bool))),
    "function-no-args": FunctionApp("k", 0, ()),
    "predicate": PredicateApp("P", 2, (x, a)),
    "predicate-variable": PredicateApp(PV, 1, (x,)),
    "connectives": Iff(Implies(And(P, Not(Q)), Or(Q, P)), P),
    "quantifiers": Forall(x, Exists(y, Equality(x, y))),
    "second-order": ForallPred(PV, ExistsPred(PredicateVariable("Y", 0), P)),
    "literal": Literal(Q, positive=False),
    "clause": Clause(frozenset({Literal(Q), Literal(Equality(x, a), False)})),
    "empty-clause": Clause(frozenset()),
}


@pytest.mark.parametrize("value", HASHED.values(), ids=HASHED.keys())
def test_hash_is_the_stable_formula_at_every_level(value):
    for node in every_node(value):
        assert node._hash == formula_hash(node) == hash(node)
        if isinstance(node, Node):
            assert Node.__hash__(node) == hash(node)


TEXTS = st.text(st.characters(blacklist_categories=("Cs",)), max_size=4) | st.sampled_from(
    ["v", "x\udfffy", ""])
SORTS = st.sampled_from([Ind, Nat, Bool, None, Sort("S", parent=Nat), (1, "s")])
VARIABLES = st.builds(Variable, st.integers(0, 2**65) | st.sampled_from([0, 1, 2]), SORTS,
                      st.sampled_from(["var", "param", "ü"]))
TERMS = st.recursive(
    VARIABLES | st.builds(Constant, TEXTS, SORTS),
    lambda inner: st.lists(inner, max_size=3).flatmap(
        lambda args: st.builds(FunctionApp, TEXTS, st.just(len(args)), st.just(tuple(args)), SORTS)),
    max_leaves=12)
ATOMS = (st.lists(TERMS, max_size=3).flatmap(
    lambda args: st.builds(PredicateApp, TEXTS | st.just(PV), st.just(len(args)), st.just(tuple(args))))
    | st.builds(Equality, TERMS, TERMS))
FORMULAS = st.recursive(
    ATOMS,
    lambda inner: st.one_of(
        st.builds(Not, inner), *(st.builds(kind, inner, inner) for kind in (And, Or, Implies, Iff)),
        st.builds(Forall, VARIABLES, inner), st.builds(Exists, VARIABLES, inner)),
    max_leaves=8)


@settings(max_examples=150, deadline=None, derandomize=True)
@given(FORMULAS)
def test_random_formulas_hash_and_rebuild_as_in_python(formula):
    for node in every_node(formula):
        assert node._hash == formula_hash(node)
        cls = type(node)
        values = [getattr(node, f.name) for f in dataclasses.fields(node) if f.init]
        assert outcome(lambda: cls(*values)) == outcome(lambda: python_built(cls, *values))
        assert python_built(cls, *values)._hash == node._hash


# --- construction ----------------------------------------------------------------------

class NotAnInt(int):
    pass


def _odd_sort():
    class Odd:
        _hash = 5  # a class attribute, not a slot: only Python can read it

    return Odd()


CONSTRUCTIONS = {
    "no-arguments": (Variable, (), {}),
    "too-many": (Variable, (0, Ind, "var", 1), {}),
    "unknown-keyword": (Variable, (0,), {"colour": 1}),
    "twice": (Variable, (0,), {"id": 1}),
    "keywords": (Variable, (), {"kind": "k", "id": 3}),
    "negative-id": (Variable, (-1,), {}),
    "bool-id": (Variable, (True,), {}),
    "float-id": (Variable, (1.0,), {}),
    "int-subclass-id": (Variable, (NotAnInt(4),), {}),
    "big-id": (Variable, (2**100,), {}),
    "unhashable-sort": (Variable, (0, [1]), {}),
    "float-sort": (Constant, ("c", 2.5), {}),
    "odd-sort": (Constant, ("c", _odd_sort()), {}),
    "name-not-text": (Constant, (5,), {}),
    "arity-mismatch": (FunctionApp, ("f", 2, (x,)), {}),
    "args-list": (FunctionApp, ("f", 1, [x]), {}),
    "formula-argument": (FunctionApp, ("f", 1, (P,)), {}),
    "arity-bool": (FunctionApp, ("f", True, (x,)), {}),
    "arity-text": (FunctionApp, ("f", "1", (x,)), {}),
    "func-not-text": (FunctionApp, (3, 0, ()), {}),
    "by-keyword": (FunctionApp, (), {"args": (x,), "func": "f", "arity": 1}),
    "pred-not-text": (PredicateApp, (5, 0, ()), {}),
    "pred-variable": (PredicateApp, (PV, 1, (x,)), {}),
    "term-predicate-argument": (PredicateApp, ("P", 1, (P,)), {}),
    "equality-of-formulas": (Equality, (x, P), {}),
    "not-of-term": (Not, (x,), {}),
    "and-of-term": (And, (P, x), {}),
    "binder-not-variable": (Forall, (a, P), {}),
    "body-not-formula": (Exists, (x, x), {}),
    "literal-of-term": (Literal, (x,), {}),
    "literal-int-polarity": (Literal, (P, 1), {}),
    "literal-keywords": (Literal, (), {"positive": False, "atom": Q}),
    "clause-of-list": (Clause, ([Literal(P)],), {}),
    "clause-of-ints": (Clause, (frozenset({1}),), {}),
    "clause": (Clause, (frozenset({Literal(P), Literal(Q, False)}),), {}),
    "second-order": (ForallPred, (PV, P), {}),
}


@pytest.mark.parametrize("cls, args, kwargs", CONSTRUCTIONS.values(), ids=CONSTRUCTIONS.keys())
def test_construction_gives_what_init_and_post_init_give(cls, args, kwargs):
    assert outcome(lambda: cls(*args, **kwargs)) == outcome(lambda: python_built(cls, *args, **kwargs))


def test_dataclass_face_is_unchanged():
    f = FunctionApp("f", 2, (x, a))
    assert [field.name for field in dataclasses.fields(FunctionApp)] == [
        "func", "arity", "args", "return_sort", "_hash"]
    assert str(inspect.signature(Variable)) == \
        "(id: 'int', sort: 'Sort' = Sort(name='Ind', parent=None), kind: 'str' = 'var') -> None"
    assert repr(Variable(3)) == "Variable(id=3, sort=Sort(name='Ind', parent=None), kind='var')"
    assert str(f) == "f(v0, a)" and str(Clause(frozenset({Literal(Q, False)}))) == "{~Q(v0)}"
    with pytest.raises(dataclasses.FrozenInstanceError):
        f.arity = 3
    changed = dataclasses.replace(f, func="g")
    assert changed == FunctionApp("g", 2, (x, a)) and changed._hash == FunctionApp("g", 2, (x, a))._hash
    with pytest.raises(ValueError, match="arity 3"):
        dataclasses.replace(f, arity=3)
    for value in (f, Forall(x, Q), Literal(Q), Clause(frozenset({Literal(Q)}))):
        for twin in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
            assert type(twin) is type(value) and twin == value and hash(twin) == hash(value)


@native
def test_native_paths_are_installed():
    assert isinstance(free_variables, types.BuiltinFunctionType)
    assert free_variables.__module__ == "veltrin.core.ast"
    assert type(Variable.__dict__["__eq__"]).__name__ == "method_descriptor"
    assert type(Clause.__dict__["__hash__"]).__name__ == "wrapper_descriptor"
    assert type(Clause.__dict__["substitute"]).__name__ == "method_descriptor"
    assert Clause.substitute.__doc__ == clausifier._python_clause_substitute.__doc__
    assert str(inspect.signature(free_variables)) == "(node)"


# --- subclasses and replaced methods ------------------------------------------------------

def test_subclasses_keep_their_own_init_and_post_init():
    calls = []

    class Tracked(Variable):
        def __post_init__(self):
            calls.append(self.id)
            super().__post_init__()

    class Shouting(FunctionApp):
        def __init__(self, func, *args, **kwargs):
            super().__init__(func.upper(), *args, **kwargs)

    @dataclasses.dataclass(frozen=True)
    class Tagged(Constant):
        tag: str = "t"

    tracked = Tracked(3)
    assert calls == [3] and tracked._hash == Variable(3)._hash
    assert tracked == Tracked(3) and tracked != Variable(3) and Variable(3) != tracked
    assert Variable.__eq__(Variable(3), tracked) is NotImplemented
    assert Shouting("f", 1, (x,)).func == "F" and free_variables(Shouting("f", 1, (x,))) == {x}
    assert Tagged("c", tag="u").tag == "u" and Tagged("c") != Constant("c")
    with pytest.raises(ValueError, match="non-negative"):
        Tracked(-1)


def test_a_hash_number_a_subclass_hands_over_is_not_held():
    finalised = []

    class Number(int):
        def __del__(self):
            finalised.append(int(self))

    big = 10**15 + 7

    class Given(Variable):
        __slots__ = ()
        number = big

        @property
        def _hash(self):
            return Given.number

        @_hash.setter
        def _hash(self, value):
            pass

    before = sys.getrefcount(big)
    assert hash(Given(1)) == big and sys.getrefcount(big) == before
    Given.number = Number(12345)
    assert hash(Given(2)) == 12345
    Given.number = None
    assert finalised == [12345]


def test_replaced_class_methods_are_called(monkeypatch):
    calls = []
    original = Constant.__post_init__

    def post_init(self):
        calls.append(self.name)
        original(self)

    monkeypatch.setattr(Constant, "__post_init__", post_init)
    assert Constant("c")._hash == formula_hash(Constant("c")) and calls == ["c", "c"]
    monkeypatch.setattr(Variable, "__init__", lambda self, *args: None)
    with pytest.raises(AttributeError):
        hash(Variable(0))  # the replacement sets no field
    monkeypatch.undo()
    assert Variable(0)._hash == x._hash
    monkeypatch.delattr(Constant, "__post_init__")  # Node's, which checks nothing, applies
    assert Constant(5)._hash == combine("Constant", 5, Ind)
    monkeypatch.undo()
    with pytest.raises(TypeError, match="name must be a str"):
        Constant(5)


# --- equality --------------------------------------------------------------------------------

class LoudSort:
    """A sort that equals every other LoudSort, loudly, and hashes alike."""

    _hash = 11
    calls = []

    def __eq__(self, other):
        LoudSort.calls.append("eq")
        return isinstance(other, LoudSort)

    __hash__ = object.__hash__


class ArgsTuple(tuple):
    pass


PAIRS = {
    "equal": (FunctionApp("f", 2, (x, a)), FunctionApp("f", 2, (Variable(0), Constant("a")))),
    "other-field": (Variable(0), Variable(0, kind="param")),
    "other-class": (And(P, Q), Or(P, Q)),
    "other-type": (x, 5),
    "none": (x, None),
    "subclass": (x, type("Sub", (Variable,), {})(0)),
    "loud-sorts": (Variable(0, sort=LoudSort()), Variable(0, sort=LoudSort())),
    "tuple-subclass-args": (FunctionApp("f", 1, ArgsTuple((x,))), FunctionApp("f", 1, (x,))),
    "deep-quantifier": (Forall(x, Exists(y, Q)), Forall(Variable(0), Exists(y, Q))),
}


@pytest.mark.parametrize("left, right", PAIRS.values(), ids=PAIRS.keys())
def test_equality_answers_as_the_python_original(left, right):
    LoudSort.calls.clear()
    expected = Node.__eq__(left, right), Node.__eq__(right, left) if isinstance(right, Node) else None
    python_calls = list(LoudSort.calls)
    LoudSort.calls.clear()
    assert (left.__eq__(right), right.__eq__(left) if isinstance(right, Node) else None) == expected
    assert LoudSort.calls == python_calls
    assert (left == right) == (expected[0] is True)


def test_errors_of_field_comparisons_pass_through():
    class Boom(Exception):
        pass

    class Touchy:
        _hash = 3

        def __eq__(self, other):
            raise Boom("touched")

        __hash__ = object.__hash__

    with pytest.raises(Boom, match="touched"):
        Variable(0, sort=Touchy()) == Variable(0, sort=Touchy())  # noqa: B015


# --- walks -----------------------------------------------------------------------------------

@settings(max_examples=150, deadline=None, derandomize=True)
@given(FORMULAS)
def test_walks_give_the_python_sets_in_the_python_order(formula):
    assert list(free_variables(formula)) == list(ast._python_free_variables(formula))
    assert list(bound_variables(formula)) == list(ast._python_bound_variables(formula))
    for term in (n for n in every_node(formula) if isinstance(n, ast.Term)):
        assert list(free_variables(term)) == list(ast._python_free_variables(term))


@pytest.mark.parametrize("value", [
    ForallPred(PV, Forall(x, PredicateApp(PV, 1, (x,)))),  # a node the native walk hands back
    type("Sub", (Variable,), {})(4),
    "text",
    None,
])
def test_walks_of_other_values_are_the_python_walks(value):
    assert list(free_variables(value)) == list(ast._python_free_variables(value))
    assert list(bound_variables(value)) == list(ast._python_bound_variables(value))


def test_walk_argument_errors_are_the_interpreter_s():
    for walk, original in [(free_variables, ast._python_free_variables),
                           (bound_variables, ast._python_bound_variables)]:
        for args, kwargs in [((), {}), ((x, x), {}), ((), {"nodes": x})]:
            with pytest.raises(TypeError) as expected:
                original(*args, **kwargs)
            with pytest.raises(TypeError) as raised:
                walk(*args, **kwargs)
            assert str(raised.value) == str(expected.value)


# --- clauses -------------------------------------------------------------------------------

class Lookup:
    """A mapping that is not a dict."""

    def __init__(self, items):
        self.items = dict(items)

    def get(self, key, default=None):
        return self.items.get(key, default)

    def __bool__(self):
        return bool(self.items)


CLAUSE = Clause(frozenset({
    Literal(PredicateApp("P", 2, (x, FunctionApp("f", 1, (y,))))),
    Literal(Equality(FunctionApp("g", 2, (a, z)), y), False),
    Literal(PredicateApp("R", 1, (a,))),
    Literal(PredicateApp(PV, 1, (z,))),
}))
MAPPINGS = {
    "empty": {},
    "one": {x: a},
    "merging": {x: a, z: a},
    "deep-change": {y: FunctionApp("h", 1, (x,))},
    "unused": {Variable(9): a},
    "identity": {x: x},
    "dict-subclass": type("Sub", (dict,), {})({x: b}),
    "not-a-dict": Lookup({y: a}),
}


def _sharing(result, clause):
    """For each literal of `result`, in order: its own text and whether it is an input literal."""
    return [(str(literal), any(literal is old for old in clause.literals)) for literal in result.literals]


@pytest.mark.parametrize("mapping", MAPPINGS.values(), ids=MAPPINGS.keys())
def test_substitute_and_free_variables_are_the_python_methods(mapping):
    expected = clausifier._python_clause_substitute(CLAUSE, mapping)
    result = CLAUSE.substitute(mapping)
    assert result == expected and hash(result) == hash(expected) and result is not CLAUSE
    assert _sharing(result, CLAUSE) == _sharing(expected, CLAUSE)
    assert list(CLAUSE.free_variables()) == list(clausifier._python_clause_free_variables(CLAUSE))
    assert list(result.free_variables()) == list(clausifier._python_clause_free_variables(result))


def test_substitution_shares_unchanged_subterms():
    g = FunctionApp("g", 2, (FunctionApp("k", 0, ()), x))
    [literal] = Clause(frozenset({Literal(PredicateApp("P", 2, (g, a)))})).substitute({x: b}).literals
    new_g, constant = literal.atom.args
    assert constant is a and new_g.args[0] is g.args[0] and new_g.args[1] is b


def test_substitution_errors_pass_through():
    class Boom(Exception):
        pass

    class Exploding(dict):
        def get(self, key, default=None):
            raise Boom("lookup")

    with pytest.raises(Boom, match="lookup"):
        CLAUSE.substitute(Exploding({x: a}))
    with pytest.raises(TypeError, match="must be a tuple of terms"):
        CLAUSE.substitute({x: P})  # a formula where a term belongs
    with pytest.raises(TypeError) as raised:
        CLAUSE.substitute()
    with pytest.raises(TypeError) as expected:
        clausifier._python_clause_substitute(CLAUSE)
    assert str(raised.value) == str(expected.value)


# --- references, depth, threads -----------------------------------------------------------------

def test_native_paths_leak_nothing(assert_no_leaks):
    class Boom(Exception):
        pass

    class Exploding(dict):
        def get(self, key, default=None):
            raise Boom

    name, mapping, sort = "leak-check", {x: a}, Sort("Leaky")
    formula = Forall(x, And(PredicateApp(name, 2, (x, y)), ForallPred(PV, Q)))

    def operations():
        FunctionApp(name, 1, (x,))
        Variable(7, sort=sort)
        Constant(name, sort)
        PredicateApp(PV, 1, (x,))
        for bad in (lambda: Variable(-1), lambda: FunctionApp(name, 2, (x,)),
                    lambda: Variable(0, bad=1), lambda: Constant(name, [sort]), lambda: Clause([1])):
            with pytest.raises((TypeError, ValueError)):
                bad()
        assert FunctionApp(name, 1, (x,)) == FunctionApp(name, 1, (Variable(0),))
        assert x.__eq__(name) is NotImplemented and hash(formula)
        free_variables(formula), bound_variables(formula), free_variables(name)
        CLAUSE.substitute(mapping), CLAUSE.substitute(Lookup(mapping)), CLAUSE.free_variables()
        with pytest.raises(Boom):
            CLAUSE.substitute(Exploding(mapping))

    assert_no_leaks(operations, [x, a, name, mapping, sort, PV, formula, CLAUSE])


DEEP_RESULTS = (True, False, {x}, {Variable(5)}, set(), True)


def _deep_work(left, keep):
    """Deep comparisons and walks on `left` (the shared 100 000-deep term); the
    deep values made on the way go to `keep`, so that the caller's thread frees
    them (CPython 3.13.0 cannot free a chain this deep on a small thread stack,
    whatever made it)."""
    right, other = nested(100_000, Variable(0)), nested(100_000, Variable(1))
    formula = Not(PredicateApp("P", 1, (left,)))
    for _ in range(3):
        formula = Forall(Variable(5), Not(formula))
    substituted = Clause(frozenset({Literal(PredicateApp("P", 1, (left,)))})).substitute({x: a})
    keep.extend([right, other, substituted])
    [literal] = substituted.literals
    return (left == right, left == other, free_variables(left), bound_variables(formula),
            free_variables(literal.atom), hash(left) == hash(right))


@pytest.mark.parametrize("options", [{}, {"limit": 10**6}, {"stack": 256 * 1024}],
                         ids=["default-limit", "raised-limit", "small-stack"])
def test_deep_nodes_compare_and_walk_without_recursion(deep_term, run_in_thread, options):
    keep = []
    assert run_in_thread(lambda: _deep_work(deep_term, keep), **options) == DEEP_RESULTS


# --- freeing ------------------------------------------------------------------------------

class WithDict(FunctionApp):
    pass


class WithSlots(FunctionApp):
    __slots__ = ("extra", "__weakref__")


@dataclasses.dataclass(frozen=True)
class WithField(FunctionApp):
    extra: object = None


def _instances(cls, name, extra):
    """An instance of `cls` holding `name` and, where it has room, `extra`."""
    node = cls(name, 1, (x,))
    if cls in (WithDict, WithSlots):
        object.__setattr__(node, "extra", extra)
    elif cls is WithField:
        node = WithField(name, 1, (x,), extra=extra)
    return [node, Literal(PredicateApp(name, 1, (node,))), Clause(frozenset({Literal(P)}))]


@pytest.mark.parametrize("cls", [FunctionApp, WithDict, WithSlots, WithField])
def test_freed_instances_release_their_fields_and_class(cls, assert_no_leaks):
    name, extra = "freed-" + cls.__name__, ["extra"]

    def operations():
        made = _instances(cls, name, extra)
        if cls is WithSlots:
            import weakref
            assert weakref.ref(made[0])() is made[0]
        del made

    assert_no_leaks(operations, [cls, name, extra, Literal, Clause, x])
    # The hash numbers are new ints, which no reference count above shows.
    blocks = sys.getallocatedblocks()
    for _ in range(1000):
        operations()
    assert sys.getallocatedblocks() - blocks < 500


def test_a_finalizer_given_to_a_class_later_runs_and_may_keep_the_object(monkeypatch):
    kept = []
    monkeypatch.setattr(Constant, "__del__", lambda self: kept.append(self), raising=False)
    name = "finalised"
    before = sys.getrefcount(name)
    Constant(name)
    assert kept == [Constant(name)] and kept[0].name is name
    monkeypatch.delattr(Constant, "__del__")
    kept.clear()
    assert sys.getrefcount(name) == before


def test_a_finalizer_may_give_the_object_another_class():
    class Other(Constant):
        __slots__ = ()

    Constant.__del__ = lambda self: object.__setattr__(self, "__class__", Other)
    try:
        before = sys.getrefcount(Constant), sys.getrefcount(Other)
        for i in range(50):
            Constant(f"c{i}")
    finally:
        del Constant.__del__
    assert (sys.getrefcount(Constant), sys.getrefcount(Other)) == before


def test_cycles_made_through_a_slot_are_collected():
    import gc

    finalised = []

    class Canary:
        def __del__(self):
            finalised.append(True)

    holder = [Canary()]
    node = FunctionApp("cyclic", 1, (x,))
    object.__setattr__(node, "args", (holder,))
    holder.append(node)
    del holder, node
    gc.collect()
    assert finalised == [True]


class NotWithDict(Not):
    pass


class NotWithSlots(Not):
    __slots__ = ("__weakref__",)


@pytest.mark.parametrize("classes", [(Not,), (Not, NotWithDict), (NotWithSlots, Not), (FunctionApp,)],
                         ids=["exact", "alternating", "subclass-first", "through-tuples"])
def test_deep_chains_are_freed_without_recursion(classes, run_in_thread):
    def work():
        node = P if classes[0] is not FunctionApp else x
        for depth in range(200_000):
            cls = classes[depth % len(classes)]
            node = cls("f", 1, (node,)) if cls is FunctionApp else cls(node)
        del node
        return True

    assert run_in_thread(work, stack=1024 * 1024)
