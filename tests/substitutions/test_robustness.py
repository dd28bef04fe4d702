"""Deep input, reference counts, determinism and the module's doctests."""
import doctest
import os

import pytest

from veltrin.core.ast import Forall
from veltrin.core.exceptions import UnificationError

DEEP = """
import sys
from veltrin.core import substitutions as S
from veltrin.core.ast import And, Constant, Exists, Forall, FunctionApp, Not, PredicateApp, Variable
LIMIT = {limit}
if LIMIT:
    sys.setrecursionlimit(LIMIT)
x, y, z = Variable(0), Variable(1), Variable(2)
a = Constant("a")
term = x
for _ in range(100_000):
    term = FunctionApp("f", 1, (term,))
formula = PredicateApp("P", 2, (term, y))
for i in range(100_000):
    formula = Not(formula) if i % 2 else And(formula, PredicateApp("Q", 1, (y,)))
formula = Forall(x, Exists(z, formula))
# Every quantifier walks its whole body for free variables, so a deep
# quantifier nest costs depth squared (cubed when every level renames);
# 3000 levels without capture are deep enough to fail.
nest = PredicateApp("P", 2, (x, y))
for i in range(3000):
    nest = Forall(x if i % 2 else z, nest)
mapping = {{x: a, y: FunctionApp("g", 1, (a,)), z: a}}
cases = [
    lambda: S.substitute_term(term, {{x: a}}),
    lambda: S.substitute_formula(formula, mapping),
    lambda: S.substitute_formula(nest, mapping),
    lambda: S.unify_terms(term, term.args[0]),
    lambda: S.unify_terms(FunctionApp("g", 1, (term,)), FunctionApp("g", 1, (y,))),
    lambda: S.compose_substitutions({{y: term}}, {{x: term}}),
]
for case in cases:
    try:
        case()
        print("result")
    except RecursionError:
        print("RecursionError")
    except Exception as error:
        print(type(error).__name__)
    assert set(mapping) == {{x, y, z}} and mapping[x] is a and mapping[z] is a, mapping
"""


@pytest.mark.parametrize("limit", [0, 10**6], ids=["default-limit", "raised-limit"])
def test_deep_input_never_crashes(run_python, limit):
    done = run_python(DEEP.format(limit=limit))
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = done.stdout.split()
    assert len(outcomes) == 6
    assert set(outcomes) <= {"result", "RecursionError", "UnificationError"}, outcomes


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
