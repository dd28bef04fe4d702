"""Module initialisation, deep input, reference counts and reproducibility."""
import os

import pytest

from veltrin.core.ast import Equality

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


DEEP = """
import sys
LIMIT = {limit}
if LIMIT:
    sys.setrecursionlimit(LIMIT)
import veltrin.prover.rules as R
from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal
x, a = Variable(0), Constant("a")
term = x
for _ in range(100_000):
    term = FunctionApp("f", 1, (term,))
atom = PredicateApp("P", 1, (term,))
deep = Clause(frozenset({{Literal(atom=atom)}}))
equation = Clause(frozenset({{Literal(atom=Equality(FunctionApp("f", 1, (x,)), a))}}))
cases = [
    lambda: R.extract_subterms(term),
    lambda: R.extract_atom_subterms(atom),
    lambda: R.replace_subterm(term, x, a),
    lambda: R.replace_atom_subterm(atom, a, x),
    lambda: R.standardize_clause_variables(equation, deep),
    lambda: R.paramodulate(equation, deep),
    lambda: R.resolve_clauses(deep, Clause(frozenset({{Literal(atom=atom, positive=False)}}))),
]
for case in cases:
    try:
        case()
        print("result")
    except RecursionError:
        print("RecursionError")
"""


@pytest.mark.parametrize("limit", [0, 10**6], ids=["default-limit", "raised-limit"])
def test_deep_terms_raise_recursion_error(run_python, limit):
    done = run_python(DEEP.format(limit=limit))
    assert done.returncode == 0, done.stderr[-2000:]
    # Renaming leaves the term work to the clause's own substitution, which copes
    # with deep terms; the operations that walk terms themselves stop cleanly.
    assert done.stdout.split() == ["RecursionError"] * 4 + ["result"] + ["RecursionError"] * 2


def test_repeated_calls_release_every_reference(R, B, assert_no_leaks):
    from veltrin.core.exceptions import UnificationError

    eq = B.clause(Equality(B.f(B.x), B.a), B.P(B.x))
    target = B.clause(B.P(B.f(B.y)), B.neg(B.Q(B.f(B.a))))
    unit = B.clause(B.neg(B.P(B.a)))
    sol = R.SOLInstantiateRule()
    from veltrin.core.ast import Forall

    goal = Forall(B.x, B.Q(B.x))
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
            sol.match_and_instantiate(B.P(B.a), Forall(B.x, "not a formula"))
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
