"""The pure-Python stand-ins, where the native modules rely on them."""
import os
import re

import pytest

from veltrin.constructive.common import (
    FALSUM, VERUM, _formula_weight, _is_atomic, _is_falsum, _is_verum, normalize_formula)
from veltrin.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp,
    Variable, bound_variables, free_variables)
from veltrin.core.exceptions import SortMismatchError, UnificationError
from veltrin.core.parser import to_string
from veltrin.core.sorts import Bool, Ind, Nat, is_compatible, sort_of_term
from veltrin.core.visitors import ASTTransformer
from veltrin.prover.clausifier import Clause, Literal
from veltrin.sol.ast_ext import ForallPred, PredicateVariable

P, Q, R, S = (PredicateApp(name, 0, ()) for name in "PQRS")
x, y = Variable(0), Variable(1)


def test_equality_and_hashing_are_structural():
    assert Variable(0, sort=Ind) == x and hash(Variable(0, sort=Ind)) == hash(x)
    assert x.kind == "var"
    assert Variable(0, sort=Nat) != x and Variable(0, kind="param") != x
    assert Constant("a") != FunctionApp("a", 0, ())
    assert {x: 1}[Variable(0)] == 1
    assert all(bool(f) for f in (P, FALSUM, Not(P)))


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: FunctionApp("f", 2, (x,)), ValueError, "FunctionApp arity 2 does not match its 1 argument"),
        (lambda: PredicateApp("P", 0, (x, y)), ValueError,
         "PredicateApp arity 0 does not match its 2 arguments"),
        (lambda: FunctionApp("f", 1, [x]), TypeError, "FunctionApp args must be a tuple of terms, not list"),
        (lambda: PredicateApp("P", 1, (P,)), TypeError,
         "PredicateApp args must be a tuple of terms, not a tuple holding PredicateApp"),
        (lambda: FunctionApp("f", True, (x,)), TypeError, "FunctionApp arity must be an int, not bool"),
        (lambda: FunctionApp(None, 0, ()), TypeError, "FunctionApp func must be a str, not NoneType"),
        (lambda: PredicateApp(3, 0, ()), TypeError,
         "PredicateApp pred must be a str or a PredicateVariable, not int"),
        (lambda: Constant(7), TypeError, "Constant name must be a str, not int"),
        (lambda: Variable(-1), ValueError, "Variable id must be a non-negative int, not -1"),
        (lambda: Variable(True), TypeError, "Variable id must be a non-negative int, not bool"),
        (lambda: Variable(2.0), TypeError, "Variable id must be a non-negative int, not float"),
        (lambda: Equality(x, P), TypeError, "Equality right must be a Term, not PredicateApp"),
        (lambda: Not(x), TypeError, "Not operand must be a Formula, not Variable"),
        (lambda: Implies(P, "Q"), TypeError, "Implies right must be a Formula, not str"),
        (lambda: Forall(Constant("c"), P), TypeError, "Forall variable must be a Variable, not Constant"),
        (lambda: Exists(x, x), TypeError, "Exists body must be a Formula, not Variable"),
        (lambda: Literal(atom=Not(P)), TypeError,
         "Literal atom must be a PredicateApp or an Equality, not Not"),
        (lambda: Clause({Literal(P)}), TypeError, "Clause literals must be a frozenset of literals, not set"),
        (lambda: Clause(frozenset({P})), TypeError,
         "Clause literals must be a frozenset of literals, not a frozenset holding PredicateApp"),
    ],
    ids=["arity-short", "arity-long", "args-list", "args-formula", "arity-bool", "func", "pred",
         "constant-name", "id-negative", "id-bool", "id-float", "equality-formula", "not-term",
         "implies-text", "forall-constant", "exists-term", "literal-not-atom", "clause-set",
         "clause-atoms"],
)
def test_constructors_refuse_inconsistent_nodes(build, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        build()


def test_constructors_accept_every_consistent_node():
    class Id(int):
        pass

    p = PredicateVariable("p", 1)
    assert PredicateApp(p, 1, (x,)).pred is p
    assert Variable(Id(3)) == Variable(3) and hash(Variable(Id(3))) == hash(Variable(3))
    assert FunctionApp("c", 0) == FunctionApp("c", 0, ())
    assert Exists(x, ForallPred(p, PredicateApp(p, 1, (x,)))).body.variable is p
    assert repr(FunctionApp("f", 1, (x,))) == (
        "FunctionApp(func='f', arity=1, args=(Variable(id=0, sort=Sort(name='Ind', parent=None), "
        "kind='var'),), return_sort=Sort(name='Ind', parent=None))")


def test_hashes_do_not_depend_on_the_hash_seed(run_python):
    code = ("from veltrin.core.ast import *\n"
            "print(hash(Forall(Variable(3), PredicateApp('Pq', 1, (Constant('c'),)))))\n"
            "print([str(a) for a in frozenset(PredicateApp(n, 0, ()) for n in 'abcdefgh')])\n")
    outputs = {run_python(code, env=dict(os.environ, PYTHONHASHSEED=seed)).stdout
               for seed in ("1", "2")}
    assert len(outputs) == 1 and outputs.pop()


@pytest.mark.parametrize(
    "formula, infix, latex",
    [
        (P, "P", "P"),
        (Implies(And(P, Q), Not(Or(R, S))), "(P & Q) -> ~(R | S)", r"(P \land Q) \to \neg (R \lor S)"),
        (Iff(P, FALSUM), "P <-> _bot", r"P \leftrightarrow \bot"),
        (Forall(x, Equality(x, FunctionApp("f", 2, (y, Constant("c"))))), "forall v0. (v0 = f(v1, c))",
         r"\forall v_{0}. (v_{0} = f(v_{1}, c))"),
        (Exists(y, PredicateApp("P", 1, (y,))), "exists v1. P(v1)", r"\exists v_{1}. P(v_{1})"),
        (VERUM, "_top", r"\top"),
    ],
    ids=["atom", "connectives", "iff-falsum", "forall-equality", "exists", "verum"],
)
def test_printer(formula, infix, latex):
    assert to_string(formula) == infix == str(formula)
    assert to_string(formula, notation="latex") == latex
    assert to_string(formula, notation="other") == infix


def test_sorts():
    assert is_compatible(Ind, Nat) and not is_compatible(Nat, Ind) and not is_compatible(Ind, Bool)
    assert sort_of_term(Variable(0, sort=Nat)) == Nat
    assert sort_of_term(FunctionApp("f", 0, (), Bool)) == Bool
    with pytest.raises(TypeError):
        sort_of_term(P)


def test_exceptions():
    error = SortMismatchError("bad", expected_sort=Ind, actual_sort=Bool)
    assert isinstance(error, UnificationError) and str(error) == "bad"
    assert (error.expected_sort, error.actual_sort) == (Ind, Bool)
    assert str(UnificationError("no")) == "no"


def test_variable_functions():
    formula = Forall(x, And(PredicateApp("P", 2, (x, y)), Exists(y, PredicateApp("Q", 1, (y,)))))
    assert free_variables(formula) == {y}
    assert bound_variables(formula) == {x, y}
    assert free_variables(FunctionApp("f", 2, (x, x))) == {x}


def test_visitor_rebuilds_and_rejects_unknown_values():
    class Renamer(ASTTransformer):
        def visit_variable(self, node):
            return y if node == x else node

    assert Renamer().visit(Not(And(PredicateApp("P", 1, (x,)), Q))) == Not(And(PredicateApp("P", 1, (y,)), Q))
    with pytest.raises(TypeError):
        ASTTransformer().visit(42)


@pytest.mark.parametrize(
    "formula, expected",
    [
        (Not(P), Implies(P, FALSUM)),
        (Iff(P, Q), And(Implies(P, Q), Implies(Q, P))),
        (Implies(Implies(VERUM, P), P), Implies(P, P)),
        (Or(P, VERUM), VERUM),
        (And(VERUM, Implies(P, VERUM)), VERUM),
    ],
    ids=["not", "iff", "verum-premise", "verum-disjunct", "nested-verum"],
)
def test_normalize_formula(formula, expected):
    assert normalize_formula(formula) == expected


def test_normalize_returns_the_same_object_when_nothing_changes():
    formula = Implies(And(P, Q), Or(R, S))
    assert normalize_formula(formula) is formula


def test_predicates_and_weight():
    assert _is_falsum(FALSUM) and not _is_falsum(VERUM) and _is_verum(VERUM)
    assert _is_atomic(P) and _is_atomic(Equality(x, y)) and _is_atomic(FALSUM) and not _is_atomic(Not(P))
    assert _formula_weight(And(P, Implies(Q, R))) == 1 + (1 + 1 + 1) + 2
