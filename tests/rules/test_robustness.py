"""Module initialisation, deep input, reference counts and reproducibility."""
import os

import pytest

from veltrin.core.ast import Equality
from support import CLEARING_PRELUDE

IMPORTED_NAMES = [
    "dataclass", "List", "Tuple", "Dict", "Optional", "Callable", "Any", "Set", "Union",
    "Term", "Variable", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not", "And", "Or",
    "Implies", "Iff", "Forall", "Exists", "free_variables",
    "unify_formulas", "unify_terms", "UnificationError", "substitute_formula", "substitute_term",
    "Clause", "Literal",
]
DEFINED_NAMES = [
    "InferenceRule", "standardize_clause_variables", "resolve_clauses", "factor_clause",
    "extract_subterms", "extract_atom_subterms", "replace_subterm", "replace_atom_subterm",
    "paramodulate", "get_resolution_rules", "get_reconstruction_rules", "SOLInstantiateRule",
    "apply_rule",
]


def test_module_binds_its_names_in_order(R):
    from veltrin.core import ast, substitutions
    from veltrin.prover import clausifier

    public = [name for name in vars(R) if not name.startswith("__")]
    assert public == IMPORTED_NAMES + DEFINED_NAMES
    assert not hasattr(R, "__all__")
    assert R.UnificationError is substitutions.UnificationError
    assert R.substitute_formula is substitutions.substitute_formula
    assert (R.Clause, R.Literal, R.Exists, R.free_variables) == (
        clausifier.Clause, clausifier.Literal, ast.Exists, ast.free_variables)


LOAD = """
import sys
import veltrin.prover.rules as R
print(sorted(m for m in sys.modules if m.startswith("veltrin.sol")))
print("to_cnf" in vars(R))
"""


def test_second_order_modules_are_not_loaded_with_the_module(run_python):
    done = run_python(LOAD)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["[]", "False"]


MISSING_NAME = """
import veltrin.prover.clausifier as C
del C.Literal
try:
    import veltrin.prover.rules
except ImportError as error:
    while error.__cause__ is not None:
        error = error.__cause__
    print(type(error).__name__ + ":", error)
"""


def test_a_missing_name_fails_the_import(run_python):
    done = run_python(MISSING_NAME)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("ImportError: cannot import name 'Literal' from 'veltrin.prover.clausifier'")


@pytest.mark.parametrize("limit", [None, 10**6], ids=["default-limit", "raised-limit"])
def test_deep_terms_raise_recursion_error(outcomes_in_thread, deep_term, limit):
    import veltrin.prover.rules as R
    from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
    from veltrin.prover.clausifier import Clause, Literal

    x, a = Variable(0), Constant("a")
    term = deep_term
    atom = PredicateApp("P", 1, (term,))
    deep = Clause(frozenset({Literal(atom=atom)}))
    equation = Clause(frozenset({Literal(atom=Equality(FunctionApp("f", 1, (x,)), a))}))
    cases = [
        lambda: R.extract_subterms(term),
        lambda: R.extract_atom_subterms(atom),
        lambda: R.replace_subterm(term, x, a),
        lambda: R.replace_atom_subterm(atom, a, x),
        lambda: R.standardize_clause_variables(equation, deep),
        lambda: R.paramodulate(equation, deep),
        lambda: R.resolve_clauses(deep, Clause(frozenset({Literal(atom=atom, positive=False)}))),
    ]

    # Renaming leaves the term work to the clause's own substitution, which copes
    # with deep terms; the operations that walk terms themselves stop cleanly.
    outcomes = outcomes_in_thread(cases, limit=limit)
    assert outcomes == ["RecursionError"] * 4 + ["result"] + ["RecursionError"] * 2


HOSTILE = CLEARING_PRELUDE + '''
import veltrin.prover.rules as R
from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp
from veltrin.prover.clausifier import Literal


class ClearingConstant(Constant):
    """A constant equal to the constants of its name; comparing it with one empties SHARED."""
    __slots__ = ()

    def __eq__(self, other):
        if not isinstance(other, Constant):
            return False
        SHARED.clear()
        return other.name == self.name

    __hash__ = Constant.__hash__


class ListClause:
    """A caller's ground clause class whose literals are the list SHARED."""

    def __init__(self, literals):
        self.literals = literals

    def free_variables(self):
        return set()

    def substitute(self, mapping):
        return self

    def __eq__(self, other):
        return isinstance(other, ListClause) and self.literals == other.literals

    def __hash__(self):
        return len(self.literals)


x, a, b = Clearing(0), Constant("a"), Constant("b")


def replace():
    SHARED[:] = [a, a, a]
    term = FunctionApp("f", 3, (a, a, a))
    object.__setattr__(term, "args", SHARED)
    return [str(t) for t in R.replace_subterm(term, ClearingConstant("a"), b)]


def resolve():
    P = lambda t: PredicateApp("P", 1, (t,))
    SHARED[:] = [Literal(P(x)), Literal(P(a)), Literal(P(b))]
    first, second = ListClause(SHARED), ListClause([Literal(P(a), False), Literal(P(b), False)])
    return [(len(r.literals), str(l1), str(l2)) for r, _, (l1, l2) in R.resolve_clauses(first, second)]


def paramodulate():
    SHARED[:] = [Literal(PredicateApp("Q", 2, (x, a)))]
    target, equation = ListClause(SHARED), ListClause([Literal(Equality(a, b))])
    return len(R.paramodulate(equation, target))


def apply_rule():
    class Rule:
        @staticmethod
        def apply(*premises):
            SHARED.clear()
            return list(premises)

    SHARED[:] = [1, 2, 3]
    return R.apply_rule(Rule(), SHARED)


for case in (replace, resolve, paramodulate, apply_rule):
    try:
        print(case.__name__, case())
    except Exception as error:
        print(case.__name__, type(error).__name__, error)
'''


def test_walks_survive_callbacks_that_change_the_callers_lists(run_python):
    # Argument, literal and premise lists that callbacks empty during the call:
    # every walk reads what the list held when the walk began.
    done = run_python(HOSTILE)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [
        "replace ['f(b, a, a)', 'f(a, b, a)', 'f(a, a, b)']",
        "resolve [(3, 'P(v0)', '~P(a)'), (3, 'P(v0)', '~P(b)'), (3, 'P(a)', '~P(a)'), (3, 'P(b)', '~P(b)')]",
        "paramodulate 1",
        "apply_rule [1, 2, 3]",
    ]


INTERRUPT = """
import signal
import veltrin.prover.rules as R
from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal
# SIGALRM stands in for Ctrl-C: it raises KeyboardInterrupt once the call asks for signals.
signal.signal(signal.SIGALRM, signal.default_int_handler)
n = 1500
xs = [Variable(i) for i in range(n)]
big = Clause(frozenset(Literal(PredicateApp("P", 1, (v,))) for v in xs))
negated = Clause(frozenset(Literal(PredicateApp("P", 1, (v,)), False) for v in xs))
deep = Clause(frozenset(Literal(PredicateApp("Q", 2, (v, FunctionApp("f", 1, (v,))))) for v in xs))
equation = Clause(frozenset({Literal(Equality(FunctionApp("f", 1, (xs[0],)), Constant("a")))}))
# Each runs for many seconds at least: thousands of candidates or more, every
# one building a clause of n literals.
cases = {
    "resolve_clauses": lambda: R.resolve_clauses(big, negated),
    "factor_clause": lambda: R.factor_clause(big),
    "paramodulate": lambda: R.paramodulate(equation, deep),
}
for name, case in cases.items():
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        case()
        print(name, "finished")
    except KeyboardInterrupt:
        print(name, "interrupted")
"""


def test_long_calls_answer_ctrl_c(run_python):
    done = run_python(INTERRUPT, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["resolve_clauses", "interrupted", "factor_clause", "interrupted",
                                   "paramodulate", "interrupted"]


def test_repeated_calls_release_every_reference(R, B, assert_no_leaks):
    from veltrin.core.exceptions import UnificationError

    eq = B.clause(Equality(B.f(B.x), B.a), B.P(B.x))
    target = B.clause(B.P(B.f(B.y)), B.neg(B.Q(B.f(B.a))))
    unit = B.clause(B.neg(B.P(B.a)))
    sol = R.SOLInstantiateRule()
    from veltrin.core.ast import Forall

    goal = Forall(B.x, B.Q(B.x))
    broken_goal = Forall(B.x, B.Q(B.x))
    object.__setattr__(broken_goal, "body", "not a formula")  # past the constructor's checks
    watched = [eq, target, unit, B.x, B.a, goal]

    class Failing:
        literals = frozenset()

        def free_variables(self):
            raise UnificationError("not caught around renaming")

    class Refusing(type(eq)):
        __slots__ = ()

        def substitute(self, mapping):
            raise KeyError("from the clause")

    refusing = Refusing(B.clause(B.P(B.x), B.P(B.a)).literals)

    def operations():
        R.resolve_clauses(eq, unit)
        R.resolve_clauses(target, eq)
        R.factor_clause(B.clause(B.P(B.x), B.P(B.a), B.Q(B.x)))
        R.paramodulate(eq, target)
        R.replace_atom_subterm(B.P(B.f(B.a), B.a), B.a, B.b)
        R.get_reconstruction_rules()
        R.apply_rule(R.get_resolution_rules()[0], [eq, unit], {})
        sol.match_and_instantiate(B.P(B.a), goal)
        try:  # the induction instance cannot be built: the outside error passes through
            sol.match_and_instantiate(B.P(B.a), broken_goal)
        except TypeError:
            pass
        for call in (lambda: R.resolve_clauses(Failing(), eq), lambda: R.paramodulate(eq, Failing()),
                     lambda: R.factor_clause(refusing), lambda: R.paramodulate(eq, refusing)):
            try:
                call()
            except (UnificationError, KeyError):
                pass

    assert_no_leaks(operations, watched)


WORKLOAD = """
import veltrin.prover.rules as R
from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal
x, y, z = Variable(0), Variable(1), Variable(2)
a, b = Constant("a"), Constant("b")
f = lambda *t: FunctionApp("f", len(t), t)
P = lambda *t: PredicateApp("P", len(t), t)
Q = lambda *t: PredicateApp("Q", len(t), t)
c1 = Clause(frozenset({Literal(P(x, f(y))), Literal(Q(x), False), Literal(Equality(f(x), a))}))
c2 = Clause(frozenset({Literal(P(a, z), False), Literal(Q(f(z))), Literal(Equality(f(b), z))}))
c3 = Clause(frozenset({Literal(P(x, y)), Literal(P(y, x)), Literal(P(a, y))}))
for result in (R.resolve_clauses(c1, c2), R.factor_clause(c3), R.paramodulate(c1, c2)):
    for item in result:
        print(item[0], {str(k): str(v) for k, v in item[1].items()})
"""


def test_results_are_the_same_in_every_process(run_python):
    outputs = []
    for seed in ("0", "12345"):
        done = run_python(WORKLOAD, env={**os.environ, "PYTHONHASHSEED": seed})
        assert done.returncode == 0, done.stderr
        outputs.append(done.stdout)
    assert outputs[0] == outputs[1] and outputs[0].count("\n") > 10
