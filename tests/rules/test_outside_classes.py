"""Values and classes that are not exactly the package's own.

The module reads and builds the package's node, literal and clause values
without the Python protocol when their class is exactly the package's. A
subclass instance, or a class bound in place of one of the module's names,
must go through attribute access and calls of the bound name, and give what
the plain transcription gives.
"""
import contextlib
import dataclasses
import itertools

import pytest

from veltrin.core.ast import Constant, Equality, FunctionApp, Node, PredicateApp, Variable
from veltrin.core.exceptions import UnificationError
from veltrin.prover.clausifier import Clause, Literal


def shadowing(base, **reads):
    """A subclass of `base` whose fields named in `reads` read as reads[name](self, stored value).

    Fields are stored in the base class's slots as usual; only reading them
    through the attribute differs, so code that reads the slot directly sees
    other values than code that asks the attribute.
    """
    namespace = {"__slots__": ()}
    for name, read in reads.items():
        slot = base.__dict__[name]
        namespace[name] = property(lambda self, slot=slot, read=read: read(self, slot.__get__(self)), slot.__set__)
    return type(f"Shadowing{base.__name__}", (base,), namespace)


def convert(value, base, sub):
    """`value` rebuilt with every instance of exactly `base` made an instance of `sub`."""
    if isinstance(value, (tuple, frozenset)):
        return type(value)(convert(item, base, sub) for item in value)
    if isinstance(value, (Node, Literal, Clause)):
        fields = {f.name: convert(getattr(value, f.name), base, sub)
                  for f in dataclasses.fields(value) if f.init}
        return (sub if type(value) is base else type(value))(**fields)
    return value


def other_slot(base, name):
    slot = base.__dict__[name]
    return lambda self, _: slot.__get__(self)


def renamed_predicate(self, atom):
    if isinstance(atom, PredicateApp) and atom.pred == "P":
        return PredicateApp("Q", atom.arity, atom.args)
    return atom


SHADOWED = {
    "Literal.positive": (Literal, {"positive": lambda self, positive: not positive}),
    "Literal.atom": (Literal, {"atom": renamed_predicate}),
    "Clause.literals": (Clause, {"literals": lambda self, literals: frozenset(l for l in literals if l.positive)}),
    "FunctionApp.args": (FunctionApp, {"args": lambda self, args: args[::-1]}),
    "PredicateApp.args": (PredicateApp, {"args": lambda self, args: args[::-1]}),
    "Equality.sides": (Equality, {"left": other_slot(Equality, "right"), "right": other_slot(Equality, "left")}),
    "Variable.id": (Variable, {"id": lambda self, id_: id_ + 10}),
}


@pytest.fixture(scope="module")
def clauses():
    x, y, z = Variable(0), Variable(1), Variable(2)
    a, b = Constant("a"), Constant("b")

    def f(*args):
        return FunctionApp("f", len(args), args)

    def g(*args):
        return FunctionApp("g", len(args), args)

    def P(*args):
        return PredicateApp("P", len(args), args)

    def Q(*args):
        return PredicateApp("Q", len(args), args)

    def clause(*literals):
        return Clause(frozenset(Literal(atom=atom, positive=positive) for atom, positive in literals))

    return [
        clause((P(x, f(y)), True), (Q(x), False), (Equality(f(x), a), True)),
        clause((P(a, z), False), (Q(f(z)), True), (Equality(g(b, z), z), True)),
        clause((P(x, y), True), (P(y, x), True), (P(a, g(y, b)), True)),
        clause((Q(g(a, x)), False), (Q(g(y, b)), False), (Equality(x, g(a, b)), True)),
        clause((P(f(a), g(b, x)), False)),
    ]


def all_results(R, clauses, reference):
    """What the module and the transcription give for every pair and every clause."""
    ours, theirs = [], []
    for c1, c2 in itertools.product(clauses, repeat=2):
        ours += [R.resolve_clauses(c1, c2), R.paramodulate(c1, c2)]
        theirs += [reference.resolve(c1, c2), reference.paramodulate(c1, c2)]
    for c in clauses:
        ours.append(R.factor_clause(c))
        theirs.append(reference.factor(c))
        for literal in c.literals:
            atom = literal.atom
            subterms = R.extract_atom_subterms(atom)
            ours.append(subterms)
            theirs.append(reference.atom_subterms(atom))
            for target in subterms:
                ours.append(R.replace_atom_subterm(atom, target, Constant("b")))
                theirs.append(reference.replace_atom(atom, target, Constant("b")))
    return ours, theirs


@pytest.mark.parametrize("case", list(SHADOWED))
def test_subclass_values_are_read_through_their_attributes(R, reference, clauses, case):
    base, reads = SHADOWED[case]
    sub = shadowing(base, **reads)
    converted = [convert(c, base, sub) for c in clauses]
    ours, theirs = all_results(R, converted, reference)
    assert ours == theirs
    # The shadowed fields change the answers: reading the slots would be caught.
    assert ours != all_results(R, clauses, reference)[0]


BUILT = {
    # name: (the call's positional count, its keyword names)
    "Variable": (0, ("id", "sort", "kind")),
    "FunctionApp": (0, ("func", "arity", "args", "return_sort")),
    "PredicateApp": (0, ("pred", "arity", "args")),
    "Equality": (0, ("left", "right")),
    "Literal": (0, ("atom", "positive")),
    "Clause": (1, ()),
}


def holds_instance_of(value, cls):
    if isinstance(value, (list, tuple, frozenset)):
        return any(holds_instance_of(item, cls) for item in value)
    if isinstance(value, dict):
        return holds_instance_of(tuple(value.items()), cls)
    if isinstance(value, (Node, Literal, Clause)):
        return type(value) is cls or any(holds_instance_of(getattr(value, f.name), cls)
                                         for f in dataclasses.fields(value))
    return False


@pytest.mark.parametrize("name", list(BUILT))
def test_a_subclass_bound_in_place_of_a_class_is_called_by_that_name(R, reference, clauses, monkeypatch, name):
    calls = []

    class Recording(type):
        def __call__(cls, *args, **kwargs):
            calls.append((len(args), tuple(kwargs)))
            return super().__call__(*args, **kwargs)

    real = getattr(R, name)
    sub = Recording(f"Own{name}", (real,), {"__slots__": ()})
    # The kind tests see the bound class, so the input is made of it too.
    converted = [convert(c, real, sub) for c in clauses]
    calls.clear()
    monkeypatch.setattr(R, name, sub)
    ours = all_results(R, converted, reference)[0]
    assert calls and set(calls) == {BUILT[name]}
    monkeypatch.setattr(reference, name, sub)
    assert ours == all_results(R, converted, reference)[1]
    if name != "Clause":  # a new clause is handed to its substitute, which makes the result
        assert holds_instance_of(ours, sub)


@pytest.mark.parametrize("name", ["Literal", "Clause"])
def test_a_function_bound_in_place_of_a_class_is_called_as_the_class_would_be(
        R, reference, clauses, monkeypatch, name):
    expected = all_results(R, clauses, reference)[0]
    real, calls = getattr(R, name), []

    def recording(*args, **kwargs):
        calls.append((len(args), tuple(kwargs)))
        return real(*args, **kwargs)

    monkeypatch.setattr(R, name, recording)
    assert all_results(R, clauses, reference)[0] == expected
    assert calls and set(calls) == {BUILT[name]}


def test_outside_classes_and_failing_constructions_release_every_reference(R, clauses, assert_no_leaks):
    a, x = Constant("a"), Variable(0)
    converted = {case: [convert(c, base, shadowing(base, **reads)) for c in clauses]
                 for case, (base, reads) in SHADOWED.items()}
    own_literal = type("OwnLiteral", (Literal,), {"__slots__": ()})
    junk_unifier = {x: 42}  # the clause's substitution cannot build P(42)

    def refusing_variable(**fields):
        raise UnificationError("no new variables")

    def operations():
        for group in [clauses, *converted.values()]:
            R.resolve_clauses(group[0], group[1])
            R.paramodulate(group[0], group[3])
            R.factor_clause(group[2])
        for bad in (lambda: R.replace_subterm(FunctionApp("f", 1, (a,)), a, "not a term"),
                    lambda: R.replace_atom_subterm(PredicateApp("P", 2, (a, a)), a, 42)):
            with pytest.raises(TypeError):
                bad()
        saved = R.unify_formulas, R.Literal, R.Variable
        try:
            R.unify_formulas = lambda p, q: junk_unifier
            with pytest.raises(TypeError):
                R.factor_clause(clauses[2])
            R.unify_formulas = saved[0]
            R.Literal = own_literal
            R.paramodulate(clauses[0], clauses[1])
            R.Variable = refusing_variable
            with pytest.raises(UnificationError):  # renaming apart is not under the handler
                R.resolve_clauses(clauses[0], clauses[1])
        finally:
            R.unify_formulas, R.Literal, R.Variable = saved

    assert_no_leaks(operations, [a, x, junk_unifier, *clauses, own_literal])


def _count_error_inits(monkeypatch):
    """Counts UnificationError constructions through a replaced __init__."""
    made = []
    original = UnificationError.__init__

    def counting_init(self, message):
        made.append(message)
        original(self, message)

    monkeypatch.setattr(UnificationError, "__init__", counting_init)
    return made


@pytest.mark.parametrize("rule", ["resolve", "factor"])
def test_errors_for_clashing_symbols_are_made_while_someone_could_see_them(R, reference, monkeypatch, rule):
    # Atoms whose predicate symbols differ cannot unify; while unification and
    # its error are the package's own and untouched, the rules skip making an
    # error only to clear it. A replaced __init__ must see every one, as it
    # does for the plain transcription.
    x, a = Variable(0), Constant("a")
    p, q, r = (PredicateApp(name, 1, (x,)) for name in "PQR")
    c1 = Clause(frozenset({Literal(p, True), Literal(q, True)}))
    c2 = Clause(frozenset({Literal(PredicateApp("P", 1, (a,)), False), Literal(r, False)}))
    c3 = Clause(frozenset({Literal(p, True), Literal(q, True), Literal(PredicateApp("P", 1, (a,)), True)}))
    ours, plain = {
        "resolve": (lambda: R.resolve_clauses(c1, c2), lambda: reference.resolve(c1, c2)),
        "factor": (lambda: R.factor_clause(c3), lambda: reference.factor(c3)),
    }[rule]

    made = _count_error_inits(monkeypatch)
    expected = plain()
    seen_by_transcription = sorted(made)
    made.clear()
    assert ours() == expected
    assert sorted(made) == seen_by_transcription
    assert any("symbol/arity mismatch" in message for message in made)


# --- unifications that must fail ----------------------------------------------------------

class _TakesEverything(type):
    def __instancecheck__(cls, instance):
        return True


class _Builders:
    x, y, z = Variable(0), Variable(1), Variable(2)
    a, b, c = Constant("a"), Constant("b"), Constant("c")

    @staticmethod
    def f(*args):
        return FunctionApp("f", len(args), args)

    @staticmethod
    def g(*args):
        return FunctionApp("g", len(args), args)

    @staticmethod
    def P(*args):
        return PredicateApp("P", len(args), args)

    @staticmethod
    def Q(*args):
        return PredicateApp("Q", len(args), args)

    @staticmethod
    def R(*args):
        return PredicateApp("R", len(args), args)

    @staticmethod
    def clause(*atoms, positive=True):
        return Clause(frozenset(Literal(atom=atom, positive=positive) for atom in atoms))


def _clashing_problems():
    """Clauses in which every candidate pair fails to unify at its very first step."""
    B = _Builders
    x, y, a, b, c, f, g, P, Q, R = B.x, B.y, B.a, B.b, B.c, B.f, B.g, B.P, B.Q, B.R
    # Constants, applications of another symbol, a constant against an
    # application, predicate against equation, equations whose left sides clash.
    positive = [P(a, x), Q(f(x)), R(a), Equality(a, f(y))]
    negative = [P(b, y), Q(g(y, y)), R(f(y)), Equality(b, y)]
    return {
        "resolve": (B.clause(*positive), B.clause(*negative, positive=False)),
        "factor": (B.clause(*positive, *negative),),
        "paramodulate": (B.clause(Equality(a, b)), B.clause(P(f(c), g(c, c)))),
    }


def _binding_then_clashing_problems():
    """Clauses in which every candidate pair binds variables (rebuilding earlier
    bindings) before its unification fails on two symbols."""
    B = _Builders
    x, y, z, a, b, c, f, g, P, Q = B.x, B.y, B.z, B.a, B.b, B.c, B.f, B.g, B.P, B.Q
    # P: x := f(z), then z := c rebuilds x's value as f(c), then a against b.
    positive = [P(x, x, a), Q(g(x, a)), Equality(g(y, a), f(y))]
    negative = [P(f(z), f(c), b), Q(g(b, b)), Equality(g(z, b), f(z))]
    return {
        "resolve": (B.clause(*positive), B.clause(*negative, positive=False)),
        "factor": (B.clause(P(x, x, a), P(f(y), f(c), b), Q(g(x, a)), Q(g(b, b))),),
        "paramodulate": (B.clause(Equality(g(x, x, b), c)), B.clause(P(g(f(y), f(a), a)), Q(f(y, b)))),
    }


PROBLEMS = {"first step": _clashing_problems, "after bindings": _binding_then_clashing_problems}


def _outcome(run):
    try:
        return ("result", run())
    except Exception as error:  # the same error, or the same result, on both sides
        return (type(error), str(error))


@contextlib.contextmanager
def _deleted_global(module, name):
    """`name` deleted from the module's namespace, then put back in its place
    (the order of a module's names can be seen)."""
    space = vars(module)
    names = list(space)
    value = space.pop(name)
    try:
        yield
    finally:
        space[name] = value
        for later in names[names.index(name) + 1:]:
            space[later] = space.pop(later)


def _take_everything(S, name, monkeypatch, stack):
    monkeypatch.setattr(S, name, _TakesEverything(f"Every{name}", (), {}))
    return []


def _recording_error(S, name, monkeypatch, stack):
    made = []

    class RecordingError(S.UnificationError):
        def __init__(self, message):
            made.append(message)
            super().__init__(message)

    monkeypatch.setattr(S, "UnificationError", RecordingError)
    return made


def _deleted(S, name, monkeypatch, stack):
    stack.enter_context(_deleted_global(S, name))
    return []


def _recording_init(S, name, monkeypatch, stack):
    made, cls = [], getattr(S, name)
    original = cls.__init__

    def recording(self, *args, **kwargs):
        original(self, *args, **kwargs)
        made.append(self)

    monkeypatch.setattr(cls, "__init__", recording)
    return made


def _recording_handler(S, name, monkeypatch, stack):
    made, original = [], getattr(S.SubstitutionTransformer, name)

    def recording(self, node):
        made.append(node)
        return original(self, node)

    monkeypatch.setattr(S.SubstitutionTransformer, name, recording)
    return made


def _recording_reads(S, name, monkeypatch, stack):
    made, cls = [], getattr(S, name)

    def recording(self, attribute):
        made.append(attribute)
        return object.__getattribute__(self, attribute)

    monkeypatch.setattr(cls, "__getattribute__", recording)
    return made


def _recording_super(S, name, monkeypatch, stack):
    import builtins
    import sys

    from veltrin.core import exceptions

    made = []

    def recording(*args):
        made.append(len(args))
        if args:
            return builtins.super(*args)
        # What a zero-argument super() in the calling method means.
        caller = sys._getframe(1).f_locals
        return builtins.super(caller["__class__"], caller["self"])

    monkeypatch.setattr(exceptions, "super", recording, raising=False)
    return made


def _recording_message(S, name, monkeypatch, stack):
    made = []

    def store(self, value):
        made.append(value)
        self.__dict__["message"] = value

    monkeypatch.setattr(S.UnificationError, "message", property(lambda self: self.__dict__["message"], store),
                        raising=False)
    return made


UNIFICATION_CHANGES = {
    **{f"{name} takes everything": (_take_everything, name)
       for name in ["Variable", "Constant", "FunctionApp", "PredicateApp", "Equality"]},
    "UnificationError subclass": (_recording_error, "UnificationError"),
    "sort_of_term deleted": (_deleted, "sort_of_term"),
    "free_variables deleted": (_deleted, "free_variables"),
    **{f"{name} built in Python": (_recording_init, name) for name in ["Variable", "FunctionApp"]},
    "variables visited in Python": (_recording_handler, "visit_variable"),
    "atom fields read in Python": (_recording_reads, "PredicateApp"),
    "equation sides read in Python": (_recording_reads, "Equality"),
    "super rebound where the error is made": (_recording_super, "UnificationError"),
    "the error's message set through a property": (_recording_message, "UnificationError"),
}


# Paramodulation reads the atoms of the package's classes from their slots
# itself (to list their subterms), so reads of atom fields by name are
# compared for the two other rules only.
_ATOM_READS = {"atom fields read in Python", "equation sides read in Python"}


@pytest.mark.parametrize("problems, rule, change", [
    (problems, rule, change)
    for problems in PROBLEMS for rule in ["resolve", "factor", "paramodulate"] for change in UNIFICATION_CHANGES
    if not (rule == "paramodulate" and change in _ATOM_READS)])
def test_skipped_unifications_still_answer_to_what_unification_reads(R, reference, monkeypatch, problems, rule,
                                                                    change):
    # A pair whose unification must fail is skipped without calling it only
    # while nothing unification reads, builds or calls has changed; otherwise
    # every pair is unified and whatever that does now shows.
    from veltrin.core import substitutions as S

    args = PROBLEMS[problems]()[rule]
    ours = {"resolve": R.resolve_clauses, "factor": R.factor_clause, "paramodulate": R.paramodulate}[rule]
    plain = getattr(reference, rule)
    assert ours(*args) == plain(*args) == []

    apply, name = UNIFICATION_CHANGES[change]
    with contextlib.ExitStack() as stack:
        made = apply(S, name, monkeypatch, stack)
        expected, seen_by_transcription = _outcome(lambda: plain(*args)), list(made)
        made.clear()
        assert _outcome(lambda: ours(*args)) == expected
        assert made == seen_by_transcription


def _sort_comparisons(monkeypatch):
    from veltrin.core.sorts import Sort

    seen, original = [], Sort.__eq__

    def recording(self, other):
        seen.append((str(self), str(other)))
        return original(self, other)

    monkeypatch.setattr(Sort, "__eq__", recording)
    return seen


def _printed_terms(monkeypatch):
    from veltrin.core import parser

    seen, original = [], parser.to_string

    def recording(node, *args, **kwargs):
        seen.append(node)
        return original(node, *args, **kwargs)

    monkeypatch.setattr(parser, "to_string", recording)
    return seen


def _variable_hashes(monkeypatch):
    seen, original = [], Variable.__hash__

    def recording(self):
        seen.append(self)
        return original(self)

    monkeypatch.setattr(Variable, "__hash__", recording)
    return seen


def _error_base_inits(monkeypatch):
    from veltrin.core.exceptions import VeltrinError

    seen = []

    def recording(self, *args):
        seen.append(args)
        Exception.__init__(self, *args)

    monkeypatch.setattr(VeltrinError, "__init__", recording, raising=False)
    return seen


class _RecordingSort:
    """A caller's sort whose `_hash` is a property: building a node with it reads it."""

    reads = []

    @property
    def _hash(self):
        self.reads.append("_hash")
        return 12345

    def __hash__(self):
        return 12345


def _sort_hash_reads(monkeypatch):
    _RecordingSort.reads = []
    return _RecordingSort.reads


def _rebuilding_then_clashing(sort=None):
    """P(x, x, a) and P(f(z), f(c), b): x := f(z), then z := c rebuilds x's
    value as f(c), then a and b clash."""
    kw = {} if sort is None else {"sort": sort}
    x, z = Variable(0, **kw), Variable(2, **kw)
    a, b, c = (Constant(name, **kw) for name in "abc")

    def f(*args):
        return FunctionApp("f", len(args), args, **({} if sort is None else {"return_sort": sort}))

    return _Builders.clause(_Builders.P(x, x, a), _Builders.P(f(z), f(c), b))


def _failures_that_call_outside_code():
    from veltrin.core.sorts import Nat

    B = _Builders
    x, y, a, b, f, g, P = B.x, B.y, B.a, B.b, B.f, B.g, B.P
    n = Variable(3, sort=Nat)
    return {
        # x := y, then f(y) against y fails the occur check, whose message
        # prints the term, before the constants a and b would clash.
        "occur check": (_printed_terms, lambda: B.clause(P(x, f(x), a), P(y, y, b))),
        # A variable of a subsort bound to a term of its parent sort: the sort
        # check compares sorts before g(...) against f(...) would clash.
        "sort check": (_sort_comparisons, lambda: B.clause(P(n, f(n)), P(a, g(b, b)))),
        # Binding a variable hashes it.
        "variable hash": (_variable_hashes, _rebuilding_then_clashing),
        # The error's __init__ reaches its base's through super().
        "error base __init__": (_error_base_inits, _rebuilding_then_clashing),
        # Rebuilding f(z) as f(c) reads the sort's hash.
        "caller's sort": (_sort_hash_reads, lambda: _rebuilding_then_clashing(_RecordingSort())),
    }


@pytest.mark.parametrize("case", list(_failures_that_call_outside_code()))
def test_failing_unifications_that_call_outside_code_are_made(R, reference, monkeypatch, case):
    record, make_clause = _failures_that_call_outside_code()[case]
    clause = make_clause()
    seen = record(monkeypatch)
    expected, seen_by_transcription = reference.factor(clause), list(seen)
    seen.clear()
    assert R.factor_clause(clause) == expected == []
    assert seen == seen_by_transcription
    assert seen


def test_a_change_made_during_a_rule_is_seen_by_the_later_pairs(R, reference, monkeypatch):
    # Unifying the first pair runs a caller's __eq__ of a predicate symbol,
    # which makes FunctionApp build through Python code; the later pair that
    # fails only after rebuilding f(z) as f(c) must then be unified too.
    built, original = [], FunctionApp.__init__

    def recording(self, *args, **kwargs):
        original(self, *args, **kwargs)
        built.append(self)

    class Symbol(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            monkeypatch.setattr(FunctionApp, "__init__", recording)
            return str.__eq__(self, other)

        def __ne__(self, other):
            return not self.__eq__(other)

    a, b = Constant("a"), Constant("b")
    rebuilding = list(_rebuilding_then_clashing().literals)
    clause = Clause(frozenset([Literal(PredicateApp(Symbol("Q"), 1, (a,))), Literal(PredicateApp("Q", 1, (b,))),
                               *rebuilding]))
    outcomes = []
    for run in (reference.factor, R.factor_clause):
        monkeypatch.setattr(FunctionApp, "__init__", original)
        built.clear()
        outcomes.append((run(clause), list(built)))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1]


def test_failing_unifications_at_the_recursion_limit(run_python):
    # Making the UnificationError takes recursion levels and a Python frame:
    # near the limit, unification raises RecursionError, and so must a rule
    # that would leave the pair out. Unification bound through a partial
    # (which adds no level) is never left out, for comparison.
    code = """
import functools, sys
from veltrin.core import substitutions as S
from veltrin.core.ast import Constant, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal
import veltrin.prover.rules as R

x, a, b, c = Variable(0), Constant("a"), Constant("b"), Constant("c")
def P(*args):
    return PredicateApp("P", len(args), args)
clauses = [Clause(frozenset([Literal(P(x, a)), Literal(P(b, c))])),   # fails after binding x
           Clause(frozenset([Literal(P(a)), Literal(P(b))]))]          # fails at its first step

def outcome(depth, clause):
    if depth:
        return outcome(depth - 1, clause)
    try:
        return repr(R.factor_clause(clause))
    except RecursionError:
        return "RecursionError"

def outcomes():
    found = []
    for depth in range(100, 200):
        for clause in clauses:
            try:
                found.append(outcome(depth, clause))
            except RecursionError:
                found.append("outer RecursionError")
    return found

sys.setrecursionlimit(200)
leaving_out = outcomes()
R.unify_formulas = functools.partial(S.unify_formulas)
print(leaving_out == outcomes(), "RecursionError" in leaving_out, "[]" in leaving_out)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True", "True"]


def test_deep_terms_that_clash_at_the_bottom(R, reference):
    # Terms deeper than any bound of the failure check: unification decides.
    B = _Builders
    left, right = B.a, B.b
    for _ in range(60):
        left, right = B.f(left), B.f(right)
    c1, c2 = B.clause(B.P(left, B.x)), B.clause(B.P(right, B.y), positive=False)
    both = B.clause(B.P(left, B.x), B.P(right, B.y))
    assert R.resolve_clauses(c1, c2) == reference.resolve(c1, c2) == []
    assert R.factor_clause(both) == reference.factor(both) == []


# --- renaming apart -----------------------------------------------------------------------

def _record_calls(monkeypatch, owner, name, describe):
    """Replace owner.name by a wrapper that notes describe(*args) of each call."""
    seen, original = [], getattr(owner, name)

    def recording(*args):
        seen.append(describe(*args))
        return original(*args)

    monkeypatch.setattr(owner, name, recording)
    return seen


def _with_mapping(value, mapping):
    return value, list(mapping.items())


def _clausifier():
    from veltrin.prover import clausifier

    return clausifier


RECORDED = {
    "_substitute_atom": lambda: (_clausifier(), "_substitute_atom", _with_mapping),
    "Clause.substitute": lambda: (Clause, "substitute", _with_mapping),
    "free_variables": lambda: (_clausifier(), "free_variables", lambda node: node),
}


@pytest.mark.parametrize("recorded", list(RECORDED))
@pytest.mark.parametrize("rule", ["resolve", "paramodulate"])
def test_renaming_apart_hands_outside_code_the_renaming_in_its_order(R, reference, clauses, monkeypatch,
                                                                     rule, recorded):
    # The rules rename apart in one walk while the clause methods and the
    # functions they call are the package's; replaced ones see the same
    # calls, with the renaming in the same order, as for the transcription.
    ours = {"resolve": R.resolve_clauses, "paramodulate": R.paramodulate}[rule]
    plain = getattr(reference, rule)
    seen = _record_calls(monkeypatch, *RECORDED[recorded]())
    pairs = [(clauses[0], clauses[1]), (clauses[3], clauses[2]), (clauses[1], clauses[4])]
    expected = [plain(c1, c2) for c1, c2 in pairs]
    seen_by_transcription = list(seen)
    seen.clear()
    assert [ours(c1, c2) for c1, c2 in pairs] == expected
    assert seen == seen_by_transcription
    assert seen


READ_GLOBALS = {
    "resolve": ["Variable", "unify_formulas", "UnificationError", "Clause"],
    "factor": ["unify_formulas", "UnificationError"],
    "paramodulate": ["Variable", "Literal", "Clause", "unify_terms", "UnificationError",
                     "FunctionApp", "PredicateApp", "Equality"],
}


@pytest.mark.parametrize("rule, name", [(rule, name) for rule, names in READ_GLOBALS.items() for name in names])
def test_a_rule_that_gives_nothing_still_reads_its_globals(R, rule, name):
    # Every pair clashes, so the rule gives nothing whatever it renames or
    # unifies; the names it reads on the way must still be read.
    args = _clashing_problems()[rule]
    ours = {"resolve": R.resolve_clauses, "factor": R.factor_clause, "paramodulate": R.paramodulate}[rule]
    with _deleted_global(R, name), pytest.raises(NameError, match=name):
        ours(*args)


class RecordingPolarity:
    """A polarity that is not a bool and records how it is compared."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __bool__(self):
        self.log.append(("bool", self.value))
        return self.value

    def __eq__(self, other):
        self.log.append(("==", self.value, other.value))
        return self.value == other.value

    def __ne__(self, other):
        self.log.append(("!=", self.value, other.value))
        return self.value != other.value

    __hash__ = None


@pytest.mark.parametrize("rule", ["resolve", "factor", "paramodulate"])
def test_polarities_that_are_not_bools_are_compared_as_written(R, reference, rule):
    log = []
    problem = [Clause(frozenset(Literal(atom=literal.atom, positive=RecordingPolarity(literal.positive, log))
                                for literal in c.literals))
               for c in _clashing_problems()[rule]]
    ours = {"resolve": R.resolve_clauses, "factor": R.factor_clause, "paramodulate": R.paramodulate}[rule]
    log.clear()
    expected = getattr(reference, rule)(*problem)
    by_transcription = list(log)
    log.clear()
    assert ours(*problem) == expected
    assert log == by_transcription
    assert log


@pytest.mark.parametrize("cls", [Variable, Constant, FunctionApp], ids=lambda cls: cls.__name__)
@pytest.mark.parametrize("rule", ["resolve", "factor", "paramodulate"])
def test_a_replaced_term_equality_is_asked_as_unification_asks_it(R, monkeypatch, rule, cls):
    # Skipping a pair that clashes once its equal arguments are passed means
    # comparing terms with == outside unification; a replaced __eq__ must see
    # exactly the calls it sees when every pair is handed to unification
    # (through a function bound in place of the module's own).
    from veltrin.core import substitutions as S

    x, a, b = Variable(0), Constant("a"), Constant("b")
    f = FunctionApp("f", 1, (x,))
    problems = {
        "resolve": (Clause(frozenset({Literal(PredicateApp("P", 3, (a, f, a)), True),
                                      Literal(Equality(f, a), True)})),
                    Clause(frozenset({Literal(PredicateApp("P", 3, (a, f, b)), False),
                                      Literal(Equality(a, b), False)}))),
        "factor": (Clause(frozenset({Literal(PredicateApp("P", 3, (x, a, f)), True),
                                     Literal(PredicateApp("P", 3, (Variable(0), a, b)), True),
                                     Literal(Equality(f, a), True), Literal(Equality(f, b), True)})),),
        "paramodulate": (Clause(frozenset({Literal(Equality(a, b), True)})),
                         Clause(frozenset({Literal(PredicateApp("P", 2, (f, a)), True)}))),
    }
    args = problems[rule]
    ours = {"resolve": R.resolve_clauses, "factor": R.factor_clause, "paramodulate": R.paramodulate}[rule]
    compared, original = [], cls.__eq__

    def recording_eq(self, other):
        compared.append((repr(self), repr(other)))  # comparing the nodes themselves would record more
        return original(self, other)

    monkeypatch.setattr(cls, "__eq__", recording_eq)
    results = ours(*args)
    by_the_module = list(compared)
    compared.clear()
    monkeypatch.setattr(R, "unify_formulas", lambda f1, f2: S.unify_formulas(f1, f2))
    monkeypatch.setattr(R, "unify_terms", lambda t1, t2: S.unify_terms(t1, t2))
    again = ours(*args)
    assert by_the_module == compared
    assert compared
    assert again == results


@pytest.mark.parametrize("cls", [Variable, Constant, Equality], ids=lambda cls: cls.__name__)
def test_isinstance_asks_a_replaced_getattribute_for_the_class(R, reference, monkeypatch, cls):
    # isinstance asks a non-instance for its __class__; the subterm walk
    # answers for the package's classes by their type, unless the class reads
    # its attributes through Python code.
    x, a = Variable(0), Constant("a")
    f = FunctionApp("f", 2, (x, a))
    atoms = [PredicateApp("P", 2, (f, a)), Equality(f, x)]
    asked, original = [], cls.__getattribute__

    def recording(self, name):
        if name == "__class__":
            asked.append(type(self).__name__)
        return original(self, name)

    monkeypatch.setattr(cls, "__getattribute__", recording)
    by_transcription = [reference.atom_subterms(atom) for atom in atoms]
    expected = list(asked)
    asked.clear()
    ours = [R.extract_atom_subterms(atom) for atom in atoms]
    assert asked == expected
    assert asked
    assert ours == by_transcription


def test_a_shared_term_of_a_callers_class_is_still_handed_to_unification(R, monkeypatch):
    # The same object on both sides of a pair, followed by a clashing pair:
    # unification still asks the caller's term for its hash, so the caller's
    # error must come through as it does when every pair is unified.
    from veltrin.core import substitutions as S

    class Raising(Variable):
        __slots__ = ()
        armed = False

        def __hash__(self):
            if Raising.armed:
                raise RuntimeError("the caller's hash")
            return Variable.__hash__(self)

    v, a, b = Raising(0), Constant("a"), Constant("b")
    clause = Clause(frozenset({Literal(PredicateApp("P", 2, (v, a)), True),
                               Literal(PredicateApp("P", 2, (v, b)), True)}))
    Raising.armed = True
    native = _outcome(lambda: R.factor_clause(clause))
    monkeypatch.setattr(R, "unify_formulas", lambda f1, f2: S.unify_formulas(f1, f2))
    assert native == _outcome(lambda: R.factor_clause(clause)) == (RuntimeError, "the caller's hash")
