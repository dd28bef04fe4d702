"""Deep input, reference counts, determinism and the module's doctests."""
import doctest
import os

import pytest

from veltrin.core.ast import Forall
from veltrin.core.exceptions import UnificationError
from support import CLEARING_PRELUDE


@pytest.fixture(scope="module")
def deep_formulas(deep_term):
    """A formula 100 000 connectives deep over the deep term, and a nest of
    3000 quantifiers."""
    from veltrin.core.ast import And, Exists, Not, PredicateApp, Variable

    x, y, z = Variable(0), Variable(1), Variable(2)
    formula = PredicateApp("P", 2, (deep_term, y))
    for i in range(100_000):
        formula = Not(formula) if i % 2 else And(formula, PredicateApp("Q", 1, (y,)))
    formula = Forall(x, Exists(z, formula))
    # Every quantifier walks its whole body for free variables, so a deep
    # quantifier nest costs depth squared (cubed when every level renames);
    # 3000 levels without capture are deep enough to fail.
    nest = PredicateApp("P", 2, (x, y))
    for i in range(3000):
        nest = Forall(x if i % 2 else z, nest)
    return formula, nest


@pytest.mark.parametrize("limit, stack", [(None, 0), (10**6, 0), (10**6, 256 * 1024)],
                         ids=["default-limit", "raised-limit", "raised-limit-small-thread-stack"])
def test_deep_input_never_crashes(S, outcomes_in_thread, deep_term, deep_formulas, limit, stack):
    from veltrin.core.ast import Constant, FunctionApp, Variable

    x, y, z = Variable(0), Variable(1), Variable(2)
    a = Constant("a")
    term = deep_term
    formula, nest = deep_formulas
    mapping = {x: a, y: FunctionApp("g", 1, (a,)), z: a}
    cases = [
        lambda: S.substitute_term(term, {x: a}),
        lambda: S.substitute_formula(formula, mapping),
        lambda: S.substitute_formula(nest, mapping),
        lambda: S.unify_terms(term, term.args[0]),
        lambda: S.unify_terms(FunctionApp("g", 1, (term,)), FunctionApp("g", 1, (y,))),
        lambda: S.compose_substitutions({y: term}, {x: term}),
    ]

    def mapping_is_unchanged():
        assert set(mapping) == {x, y, z} and mapping[x] is a and mapping[z] is a

    outcomes = outcomes_in_thread(cases, (RecursionError, UnificationError),
                                  check=mapping_is_unchanged, stack=stack, limit=limit)
    assert len(outcomes) == 6
    assert set(outcomes) <= {"result", "RecursionError", "UnificationError"}, outcomes


HOSTILE = CLEARING_PRELUDE + '''
from collections.abc import Mapping

from veltrin.core import substitutions as S
from veltrin.core.ast import Constant, FunctionApp, PredicateApp
from veltrin.core.sorts import Sort


class ClearingSort(Sort):
    """A sort that fits everywhere and empties SHARED when compared."""
    __slots__ = ()
    __hash__ = Sort.__hash__

    def __eq__(self, other):
        SHARED.clear()
        return True


def with_list_args(node, items):
    """`node` with its arguments replaced by SHARED, filled with `items`."""
    SHARED[:] = items
    object.__setattr__(node, "args", SHARED)
    return node


x, y, c, d = Clearing(0), Variable(1), Constant("c"), Constant("d")
items = [x, c, y] * 20


class ItemsList(Mapping):
    """A mapping whose items() hands out SHARED and keeps it."""

    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)

    def items(self):
        SHARED[:] = list(self.data.items())
        return SHARED


class ClearingHandler(S.SubstitutionTransformer):
    def visit_constant(self, node):
        SHARED.clear()
        return node


def growing_mapping():
    mapping = {}

    class Growing(Sort):
        __slots__ = ()
        __hash__ = Sort.__hash__

        def __eq__(self, other):
            mapping[Variable(len(mapping) + 100)] = d
            return True

    mapping.update({Variable(i): Constant("c", sort=Growing("Ind")) for i in range(3)})
    return mapping


def sorted_pairs(mapping):
    return sorted((str(k), str(v)) for k, v in mapping.items())


cases = {
    "substitute-term": lambda: S.substitute_term(
        with_list_args(FunctionApp("f", 60, tuple(items)), items), {y: d}),
    "substitute-atom": lambda: S.substitute_formula(
        with_list_args(PredicateApp("P", 60, tuple(items)), items), {y: d}),
    "overridden-handler": lambda: ClearingHandler({y: d}).visit(
        with_list_args(FunctionApp("f", 60, tuple(items)), items)),
    "unify-terms": lambda: sorted_pairs(S.unify_terms(
        with_list_args(FunctionApp("f", 3, (x, c, y)), [x, c, y]), FunctionApp("f", 3, (c, c, d)))),
    "unify-atoms": lambda: sorted_pairs(S.unify_formulas(
        with_list_args(PredicateApp("P", 3, (x, c, y)), [x, c, y]), PredicateApp("P", 3, (d, c, c)))),
    "items-list": lambda: S.substitute_term(
        y, ItemsList({Variable(i): Constant("c", sort=ClearingSort("Ind")) for i in range(1, 60)})),
    "dict-grows": lambda: S.compose_substitutions(growing_mapping(), {}),
}
for name, case in cases.items():
    try:
        print(name, case())
    except Exception as error:
        print(name, type(error).__name__, error)
'''


def test_walks_survive_callbacks_that_change_the_callers_collections(run_python):
    # Argument lists and items() lists that Python callbacks empty while a walk
    # reads them: the walks read a snapshot; a dict that grows fails as in Python.
    done = run_python(HOSTILE)
    assert done.returncode == 0, done.stderr[-2000:]
    wide = ", ".join(["v0, c, d"] * 20)
    assert done.stdout.splitlines() == [
        f"substitute-term f({wide})",
        f"substitute-atom P({wide})",
        f"overridden-handler f({wide})",
        "unify-terms [('v0', 'c'), ('v1', 'd')]",
        "unify-atoms [('v0', 'd'), ('v1', 'c')]",
        "items-list c",
        "dict-grows RuntimeError dictionary changed size during iteration",
    ]


THREADS = """
import sys
import threading
from veltrin.core import substitutions as S
from veltrin.core.ast import Constant, Forall, PredicateApp, Term, Variable


class Opaque(Term):  # a term kind that no handler visits: substituting into it fails
    _hash = 11


x, y = Variable(0), Variable(1)
a, b = Constant("a"), Constant("b")
formula = Forall(x, PredicateApp("P", 3, (x, y, Opaque())))
limit = sys.getrecursionlimit()
sys.setswitchinterval(1e-6)
problems = []


def work():
    mapping = {x: a, y: b}
    for _ in range(300):
        try:
            S.substitute_formula(formula, mapping)
            problems.append("no error")
        except TypeError:
            pass
        if mapping != {x: a, y: b}:
            problems.append(mapping)


threads = [threading.Thread(target=work) for _ in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(limit, sys.getrecursionlimit(), problems[:3])
"""


def test_failing_quantifier_steps_in_threads_leave_the_recursion_limit_alone(run_python):
    done = run_python(THREADS)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split(maxsplit=2) == ["1000", "1000", "[]\n"]


INTERRUPT = """
import signal
from collections import deque
from itertools import repeat
from veltrin.core import substitutions as S
from veltrin.core.ast import Constant, FunctionApp, Variable
# SIGALRM stands in for Ctrl-C: delivered by the system at its time, it raises
# KeyboardInterrupt once the running code asks for pending signals.
signal.signal(signal.SIGALRM, signal.default_int_handler)
n = 20_000
xs = [Variable(i) for i in range(n)]
cs = [Constant("c%d" % i) for i in range(n)]
wide = dict(zip(xs, cs))
cases = {
    # Each binding rewrites every earlier one: quadratic, minutes of work.
    "unify_terms": lambda: S.unify_terms(FunctionApp("f", n, tuple(xs)), FunctionApp("f", n, tuple(cs))),
    # Every binding of s2 checks the sorts of all of s1 again.
    "compose_substitutions": lambda: S.compose_substitutions(wide, dict(zip(xs[::-1], cs))),
    # Sort checks without end, called from C: no Python instruction runs in
    # between, so only the checks' own polling can answer the signal.
    "_validate_mapping_sorts": lambda: deque(map(S._validate_mapping_sorts, repeat(wide)), maxlen=0),
}
for name, case in cases.items():
    signal.setitimer(signal.ITIMER_REAL, 0.005)
    try:
        case()
        print(name, "finished")
    except KeyboardInterrupt:
        print(name, "interrupted")
"""


def test_long_calls_answer_ctrl_c(run_python):
    done = run_python(INTERRUPT, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["unify_terms", "interrupted", "compose_substitutions", "interrupted",
                                   "_validate_mapping_sorts", "interrupted"]


def test_no_reference_leaks(S, B, assert_no_leaks):
    mapping = {B.y: B.f(B.x), B.z: B.a}
    formula = Forall(B.x, B.P(B.x, B.y, B.z))
    watched = [B.x, B.y, B.a, mapping, formula]

    class Boom(Exception):
        pass

    def operations():
        S.substitute_formula(formula, mapping)
        S.compose_substitutions(mapping, {B.w: B.g(B.y)})
        S.unify_terms(B.f(B.x, B.b), B.f(B.a, B.y), {B.z: B.c})
        for bad in [(B.x, B.f(B.x)), (B.a, B.b), (B.n, B.a)]:
            try:
                S.unify_terms(*bad)
            except UnificationError:
                pass

    assert_no_leaks(operations, watched, repeat=200)


def test_results_do_not_depend_on_the_hash_seed(run_python):
    code = """
from veltrin.core import substitutions as S
from veltrin.core.ast import Forall, FunctionApp, PredicateApp, Variable
v = [Variable(i) for i in range(6)]
body = PredicateApp("P", 6, tuple(v))
mapping = {v[i]: FunctionApp("f", 2, (v[0], v[(i + 2) % 6])) for i in range(1, 6)}
print(S.substitute_formula(Forall(v[0], Forall(v[2], body)), mapping), list(mapping))
"""
    outputs = set()
    for seed in ("0", "12345"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        done = run_python(code, env=env)
        assert done.returncode == 0, done.stderr
        outputs.add(done.stdout)
    assert len(outputs) == 1


def test_doctests(S):
    result = doctest.testmod(S, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0


def test_public_callables_are_documented(S):
    public = [S.substitute_term, S.substitute_formula, S.apply_substitution,
              S.compose_substitutions, S.unify_terms, S.unify_formulas, S.SubstitutionTransformer,
              S._validate_mapping_sorts]
    public += [getattr(S.SubstitutionTransformer, name) for name in vars(S.SubstitutionTransformer)
               if name.startswith(("visit_", "_handle", "_generate", "_rename"))]
    for obj in public:
        doc = obj.__doc__ or ""
        assert doc.strip() and not doc.startswith(obj.__name__ + "("), obj


def test_a_missing_outside_name_fails_the_import_with_that_error(run_python):
    code = """
import veltrin.core.ast as ast
del ast.bound_variables
try:
    import veltrin.core.substitutions
except ImportError as error:
    print(type(error).__name__, error.__cause__ is None, error)
"""
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(
        "ImportError True cannot import name 'bound_variables' from 'veltrin.core.ast'")
