"""How fast are substitution, composition and unification, per call?

Measures microseconds per call of ``substitute_term``, ``substitute_formula``,
``compose_substitutions`` and ``unify_terms`` of ``veltrin.core.substitutions``
on fixed shapes:

- a term nested 200 deep, f(f(...f(x)...)), with x bound to a constant;
- an application with 100 arguments, each a variable bound to a constant;
- a chain of 50 variable-to-variable bindings that unification has to follow
  (and then rewrite, to keep its result in solved form);
- a formula of 20 nested quantifiers whose every variable is captured by the
  replacement term, so every quantifier is renamed;
- composition of two 20-binding substitutions.

Where the ``unification`` package from PyPI (pure Python, the library Python
users reach for) has an equivalent, the same work is timed with it on tuple
terms and the ratio (its time / ours) is printed. It has no quantifiers, no
sorts and no occur check, so it does less work per node than we do.

The last column sets our time against the plainest Python that builds the
same result shape: the same number of tuples, nested the same way, made in a
Python loop with no lookups (the floor any Python-object result has).

The sides take turns (ours, the peer's, the tuples', for a few rounds) and
each keeps its best time, so that a noisy machine shifts all of them alike.

Run: python bench/bench_substitutions.py [--rounds 3]   (pip install unification toolz multipledispatch)
"""
import argparse
import importlib.metadata
import platform
import sys
import timeit

from veltrin.core import substitutions as S
from veltrin.core.ast import Constant, Forall, FunctionApp, PredicateApp, Variable

try:
    from unification import reify, unify, var
except ImportError:  # the peer library is optional
    reify = unify = var = None


def best_us(fn, number=None):
    timer = timeit.Timer(fn)
    if number is None:
        number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e6


def shapes():
    a = Constant("a")
    x = Variable(0)
    deep = x
    for _ in range(200):
        deep = FunctionApp("f", 1, (deep,))
    xs = [Variable(i) for i in range(100)]
    wide = FunctionApp("f", 100, tuple(xs))
    wide_map = {v: a for v in xs}
    chain = {Variable(i): Variable(i + 1) for i in range(50)}
    qs = [Variable(i) for i in range(20)]
    y = Variable(100)
    body = PredicateApp("P", 21, tuple(qs) + (y,))
    formula = body
    for v in reversed(qs):
        formula = Forall(v, formula)
    capture = {y: FunctionApp("g", 20, tuple(qs))}
    s1 = {Variable(200 + i): Constant(f"c{i}") for i in range(20)}
    s2 = {Variable(300 + i): FunctionApp("h", 1, (Variable(200 + i),)) for i in range(20)}

    ours = {
        "substitute_term, 200 deep": lambda: S.substitute_term(deep, {x: a}),
        "substitute_term, 100 args": lambda: S.substitute_term(wide, wide_map),
        "unify_terms, 100 args": lambda: S.unify_terms(wide, FunctionApp("f", 100, (a,) * 100)),
        "unify_terms, 50-binding chain": lambda: S.unify_terms(Variable(0), a, chain),
        "substitute_formula, 20 renamings": lambda: S.substitute_formula(formula, capture),
        "compose_substitutions, 20+20": lambda: S.compose_substitutions(s1, s2),
    }
    theirs = {}
    if var is not None:
        tx = var("x")
        tdeep = tx
        for _ in range(200):
            tdeep = ("f", tdeep)
        txs = [var(f"x{i}") for i in range(100)]
        twide = ("f",) + tuple(txs)
        twide_map = {v: "a" for v in txs}
        tchain = {var(f"c{i}"): var(f"c{i + 1}") for i in range(50)}
        ts1 = {var(f"s{i}"): f"c{i}" for i in range(20)}
        ts2 = {var(f"t{i}"): ("h", var(f"s{i}")) for i in range(20)}

        def tcompose():
            result = {k: reify(v, ts1) for k, v in ts2.items()}
            result.update((k, v) for k, v in ts1.items() if k not in ts2)
            return result

        theirs = {
            "substitute_term, 200 deep": lambda: reify(tdeep, {tx: "a"}),
            "substitute_term, 100 args": lambda: reify(twide, twide_map),
            "unify_terms, 100 args": lambda: unify(twide, ("f",) + ("a",) * 100, {}),
            "unify_terms, 50-binding chain": lambda: unify(var("c0"), "a", tchain),
            "compose_substitutions, 20+20": tcompose,
        }
    return ours, theirs, tuple_shapes()


def tuple_shapes():
    """The result of each case as plain nested tuples, built by a Python loop."""

    def deep():
        t = "a"
        for _ in range(200):
            t = ("f", t)
        return t

    leaves = ["a"] * 100

    def wide():
        return ("f", tuple([leaf for leaf in leaves]))

    def renamed():
        t = ("P",) + tuple(range(21))
        for i in range(20):
            t = ("forall", i, t)
        return t

    def composed():
        return {i: ("h", "c") for i in range(20)}

    return {
        "substitute_term, 200 deep": deep,
        "substitute_term, 100 args": wide,
        "substitute_formula, 20 renamings": renamed,
        "compose_substitutions, 20+20": composed,
    }


def fmt(value, width, spec=".1f", suffix=""):
    return f"{value:{width - len(suffix)}{spec}}{suffix}" if value is not None else f"{'-':>{width}}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    options = parser.parse_args()
    sys.setrecursionlimit(20_000)  # the peer library recurses several frames per level
    ours, theirs, tuples = shapes()
    try:
        peer = "unification " + importlib.metadata.version("unification")
    except importlib.metadata.PackageNotFoundError:
        peer = "unification (not installed)"
    best = {}
    for _ in range(options.rounds):
        for name in ours:
            for side, table in (("ours", ours), ("peer", theirs), ("tuples", tuples)):
                if name in table:
                    elapsed = best_us(table[name])
                    best[name, side] = min(elapsed, best.get((name, side), elapsed))
    print(f"Python {platform.python_version()}; peer: {peer}; best of {options.rounds} turns")
    print(f"{'case':36} {'veltrin µs':>11} {'peer µs':>10} {'peer/ours':>10} {'tuples µs':>10} {'ours/tuples':>12}")
    for name in ours:
        mine, other, floor = best[name, "ours"], best.get((name, "peer")), best.get((name, "tuples"))
        print(f"{name:36} {mine:11.1f} {fmt(other, 10)} "
              f"{fmt(other / mine if other else None, 10, '.2f', 'x')} {fmt(floor, 10)} "
              f"{fmt(mine / floor if floor else None, 12, '.2f', 'x')}")


if __name__ == "__main__":
    main()
