"""A short tour of veltrin's native modules. Run: python examples/tour.py"""
from veltrin.core.ast import (
    And, Constant, Forall, FunctionApp, Implies, Not, Or, PredicateApp, Variable,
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


# --- rules tour ---

# --- tableau tour ---

# --- zarn tour ---


if __name__ == "__main__":
    for name, function in list(globals().items()):
        if name.startswith("tour_") and callable(function):
            function()
