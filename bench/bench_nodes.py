"""How fast are the syntax-tree and clause values themselves?

Measures, per call, on fixed shapes:

- construction: ``FunctionApp("f", 1, (x,))`` positionally and by keyword,
  ``Variable(0)``, ``Forall(x, P(x))``, ``Literal(P(x))``;
- ``hash()`` of a node (the cached content hash);
- ``==`` of two equal terms nested 200 deep, built separately (so nothing is
  shared and every level is compared);
- ``==`` of two equal literals and of two equal clauses of four literals,
  built separately (equal content, no object shared above the atoms' leaves);
- ``free_variables`` of a term nested 200 deep and of a formula with ten
  nested quantifiers;
- ``Clause.substitute`` on clauses of two and four literals (one of which the
  mapping leaves alone), and ``Clause.free_variables``.

The baseline is the package before its node classes had native support: the
pure-Python classes of commit a88ff79. Install that commit into a virtual
environment of its own (``pip install .`` in a checkout of it) and pass that
environment's interpreter; the same cases then run there in a subprocess and
the table shows both times and the ratio (baseline / now). The two sides take
turns for a few rounds, and each case keeps its best time on each side, so
that a burst of load on a shared machine does not fall on one side only.

Run: python bench/bench_nodes.py --baseline /path/to/a88ff79-venv/bin/python [--rounds 3]
"""
import argparse
import json
import os
import platform
import subprocess
import sys
import timeit


def cases():
    from veltrin.core.ast import Forall, FunctionApp, PredicateApp, Variable, free_variables
    from veltrin.prover.clausifier import Clause, Literal

    x, y, z = Variable(0), Variable(1), Variable(2)
    a = FunctionApp("a", 0, ())

    def deep(leaf):
        term = leaf
        for _ in range(200):
            term = FunctionApp("f", 1, (term,))
        return term

    left, right = deep(Variable(0)), deep(Variable(0))
    quantified = PredicateApp("P", 10, tuple(Variable(i) for i in range(10)))
    for i in range(10):
        quantified = Forall(Variable(i), quantified)
    px, qxy = PredicateApp("P", 1, (x,)), PredicateApp("Q", 2, (x, FunctionApp("g", 1, (y,))))
    small = Clause(frozenset({Literal(px), Literal(qxy, positive=False)}))
    four = Clause(frozenset({Literal(px), Literal(qxy, positive=False),
                             Literal(PredicateApp("R", 2, (z, a))), Literal(PredicateApp("S", 1, (a,)))}))
    mapping = {x: a, y: FunctionApp("h", 1, (z,))}

    def four_literals():
        p = PredicateApp("P", 1, (Variable(0),))
        q = PredicateApp("Q", 2, (Variable(0), FunctionApp("g", 1, (Variable(1),))))
        r = PredicateApp("R", 2, (Variable(2), FunctionApp("a", 0, ())))
        s = PredicateApp("S", 1, (FunctionApp("a", 0, ()),))
        return [Literal(p), Literal(q, positive=False), Literal(r), Literal(s)]

    literals_1, literals_2 = four_literals(), four_literals()
    l1, l2 = literals_1[1], literals_2[1]
    c1, c2 = Clause(frozenset(literals_1)), Clause(frozenset(literals_2))
    return {
        "FunctionApp('f', 1, (x,))": lambda: FunctionApp("f", 1, (x,)),
        "FunctionApp(func=, arity=, args=)": lambda: FunctionApp(func="f", arity=1, args=(x,)),
        "Variable(0)": lambda: Variable(0),
        "Forall(x, P(x))": lambda: Forall(x, px),
        "Literal(P(x))": lambda: Literal(px),
        "hash(node)": lambda: hash(qxy),
        "== of equal terms, 200 deep": lambda: left == right,
        "== of equal literals": lambda: l1 == l2,
        "== of equal clauses, 4 literals": lambda: c1 == c2,
        "free_variables, 200 deep": lambda: free_variables(left),
        "free_variables, 10 quantifiers": lambda: free_variables(quantified),
        "Clause.substitute, 2 literals": lambda: small.substitute(mapping),
        "Clause.substitute, 4 literals": lambda: four.substitute(mapping),
        "Clause.free_variables, 4 literals": lambda: four.free_variables(),
    }


def best_us(fn):
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e6


def measure():
    """{case: µs per call} in this interpreter."""
    return {name: best_us(fn) for name, fn in cases().items()}


def describe():
    import veltrin.core.ast as ast

    native = getattr(ast, "_nodes", None) is not None
    return f"Python {platform.python_version()}, {ast.__file__} ({'native' if native else 'pure Python'})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", metavar="PYTHON",
                        help="an interpreter with veltrin at a88ff79 installed")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:  # the baseline's side, run in its own interpreter
        print(json.dumps({"describe": describe(), "times": measure()}))
        return
    baseline, now = None, {}
    for _ in range(max(1, args.rounds)):
        if args.baseline:
            completed = subprocess.run([args.baseline, os.path.abspath(__file__), "--measure"],
                                       capture_output=True, text=True, check=True)
            theirs = json.loads(completed.stdout)
            if baseline is not None:
                theirs["times"] = {name: min(t, baseline["times"][name])
                                   for name, t in theirs["times"].items()}
            baseline = theirs
        now = {name: min(t, now.get(name, t)) for name, t in measure().items()}
    print(f"now:      {describe()}")
    if baseline is None:
        print("baseline: none given (--baseline PYTHON); times of this build only")
        for name, mine in now.items():
            print(f"{name:36} {mine:11.3f} µs")
        return
    print(f"baseline: {baseline['describe']}")
    print(f"{'case':36} {'a88ff79 µs':>11} {'now µs':>9} {'ratio':>8}")
    for name, mine in now.items():
        theirs = baseline["times"][name]
        print(f"{name:36} {theirs:11.3f} {mine:9.3f} {theirs / mine:7.1f}x")


if __name__ == "__main__":
    sys.exit(main())
