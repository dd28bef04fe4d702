"""A short tour of veltrin's native modules. Run: python examples/tour.py"""
from veltrin.core.ast import (
    Constant, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable,
)
from veltrin.core.sorts import Bool


def section(title):
    print()
    print("== " + title)


def tour_substitutions():
    from veltrin.core.substitutions import (
        SortMismatchError, UnificationError, compose_substitutions, substitute_formula,
        substitute_term, unify_terms,
    )

    x, y = Variable(0), Variable(1)
    a, b = Constant("a"), Constant("b")
    section("substitution")
    term = FunctionApp("f", 2, (x, y))
    print(term, "with v0 := a  ->", substitute_term(term, {x: a}))
    formula = Forall(x, PredicateApp("P", 2, (x, y)))
    print(formula, "with v1 := g(v0)  ->", substitute_formula(formula, {y: FunctionApp("g", 1, (x,))}))
    section("composition")
    composed = compose_substitutions({y: b}, {x: FunctionApp("f", 1, (y,))})
    print({str(k): str(v) for k, v in composed.items()})
    section("unification")
    unifier = unify_terms(FunctionApp("f", 2, (x, b)), FunctionApp("f", 2, (a, y)))
    print({str(k): str(v) for k, v in unifier.items()})
    for left, right in [(x, FunctionApp("f", 1, (x,))), (Variable(2, sort=Bool), a)]:
        try:
            unify_terms(left, right)
        except (UnificationError, SortMismatchError) as error:
            print(type(error).__name__ + ":", error)


def tour_rules():
    from veltrin.core.ast import Equality
    from veltrin.prover.clausifier import Clause, Literal
    from veltrin.prover.rules import get_resolution_rules, paramodulate, resolve_clauses

    x, a, b = Variable(0), Constant("a"), Constant("b")
    section("resolution")
    c1 = Clause(frozenset({Literal(PredicateApp("P", 1, (x,))), Literal(PredicateApp("Q", 1, (x,)))}))
    c2 = Clause(frozenset({Literal(PredicateApp("P", 1, (a,)), positive=False)}))
    for resolvent, unifier, (l1, l2) in resolve_clauses(c1, c2):
        print(c1, "and", c2, "on", l1, "/", l2, "->", resolvent,
              {str(k): str(v) for k, v in unifier.items()})
    section("paramodulation")
    equation = Clause(frozenset({Literal(Equality(a, b))}))
    target = Clause(frozenset({Literal(PredicateApp("P", 2, (a, a)))}))
    for paramodulant, _ in paramodulate(equation, target):
        print(equation, "into", target, "->", paramodulant)
    print("resolution rules:", ", ".join(rule.name for rule in get_resolution_rules()))


def tour_tableau():
    from veltrin.constructive.tableau import prove_tableau

    p, q = PredicateApp("P", 0), PredicateApp("Q", 0)
    section("intuitionistic tableau: a valid formula")
    print(prove_tableau(Implies(p, Implies(q, p))))
    section("intuitionistic tableau: excluded middle has a countermodel")
    print(prove_tableau(Or(p, Not(p))))


def tour_zarn():
    from veltrin.constructive.zarn import prove_zarn

    p, q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())
    section("contraction-free sequent search")
    tree = prove_zarn(Implies(Or(p, q), Or(q, p)))
    assert tree is not None
    print(tree)
    print("depth", tree.depth, "size", tree.size, "leaves are axioms:", tree.is_valid())
    print("P | ~P provable:", prove_zarn(Or(p, Not(p))) is not None)
    section("bussproofs markup")
    print(tree.to_latex())


if __name__ == "__main__":
    for name, function in list(globals().items()):
        if name.startswith("tour_") and callable(function):
            function()
