"""How fast are the clause rules of veltrin.prover.rules, and how much of their time is ours?

Data: seeded random clause sets over the predicates P/1, Q/2, R/1, the functions
f/1, g/2, the constants a, b, c and four variables: unit and non-unit clauses
(1 to 4 literals), once without equations and once with about a third of the
literals equations. Each operation runs over every ordered pair of clauses
(resolution, paramodulation) or over every clause (factoring, on ten times as
many clauses of 3 to 6 literals with flatter terms, so that factors exist).

Reported, per operation and clause set:
- calls/s and inferences/s (results produced) of the native module;
- the ratio against a plain Python transcription of the same rules
  (tests/rules/transcription.py, which the tests also compare against), run on
  the same stand-ins and the same native unification: the baseline;
- where the native run spends its time, from a cProfile run: in native code
  (the rules module itself, plus what it calls natively without going through
  Python: unification's C++ and the set and frozenset work; cProfile cannot
  tell these apart), in the clause/literal stand-in (veltrin.prover.clausifier),
  in the syntax-node stand-in (node construction, hashing, equality,
  free_variables), in dataclass-made constructors, and in built-ins called
  from Python code.

Run: python bench/bench_rules.py [--clauses N] [--seed S]
"""
import argparse
import cProfile
import importlib.util
import pstats
import random
import sys
import time
from pathlib import Path

import veltrin.prover.rules as R
from veltrin.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from veltrin.prover.clausifier import Clause, Literal

VARIABLES = [Variable(i) for i in range(4)]
CONSTANTS = [Constant(n) for n in "abc"]


def random_term(rng, depth=2):
    if depth == 0 or rng.random() < 0.45:
        return rng.choice(VARIABLES + CONSTANTS)
    if rng.random() < 0.6:
        return FunctionApp("f", 1, (random_term(rng, depth - 1),))
    return FunctionApp("g", 2, (random_term(rng, depth - 1), random_term(rng, depth - 1)))


def random_atom(rng, equations, depth):
    if equations and rng.random() < 0.35:
        return Equality(random_term(rng, depth), random_term(rng, depth))
    kind = rng.choice(["P", "Q", "R"])
    arity = 2 if kind == "Q" else 1
    return PredicateApp(kind, arity, tuple(random_term(rng, depth) for _ in range(arity)))


def random_clauses(rng, count, equations, sizes=(1, 1, 2, 3, 4), depth=2):
    result = []
    while len(result) < count:
        size = rng.choice(sizes)
        literals = frozenset(Literal(atom=random_atom(rng, equations, depth), positive=rng.random() < 0.5)
                             for _ in range(size))
        result.append(Clause(literals))
    return result


# --- the baseline: the same rules written in plain Python (shared with the tests) -------

def load_transcription():
    path = Path(__file__).resolve().parents[1] / "tests" / "rules" / "transcription.py"
    spec = importlib.util.spec_from_file_location("rules_transcription", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# --- measurement ------------------------------------------------------------------------

def workload(operation, clauses):
    if operation == "factor":
        return [(c,) for c in clauses]
    return [(a, b) for a in clauses for b in clauses]


def run(function, calls):
    produced = 0
    for args in calls:
        produced += len(function(*args))
    return produced


def best_time(function, calls, repeat=3):
    best = float("inf")
    produced = 0
    for _ in range(repeat):
        start = time.perf_counter()
        produced = run(function, calls)
        best = min(best, time.perf_counter() - start)
    return best, produced


def category(key):
    filename, _, name = key
    if filename == "~":
        if "veltrin.prover.rules" in name or name.startswith("<built-in method veltrin.prover"):
            return "native"
        return "built-ins from Python"
    if filename.endswith("clausifier.py"):
        return "clause stand-in"
    if filename.endswith(("ast.py", "_stablehash.py", "sorts.py")):
        return "syntax nodes"
    if filename == "<string>":
        return "dataclass constructors"
    if filename == __file__:
        return "benchmark loop"
    if filename.endswith("transcription.py"):
        return "plain transcription"
    return "other Python"


def profile_shares(function, calls):
    profiler = cProfile.Profile()
    profiler.enable()
    run(function, calls)
    profiler.disable()
    stats = pstats.Stats(profiler)
    shares = {}
    for key, (_, _, tottime, _, _) in stats.stats.items():
        shares[category(key)] = shares.get(category(key), 0.0) + tottime
    total = sum(shares.values()) or 1.0
    return {name: value / total for name, value in sorted(shares.items(), key=lambda kv: -kv[1])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clauses", type=int, default=40)
    parser.add_argument("--seed", type=int, default=20261217)
    options = parser.parse_args()

    print(f"Python {sys.version.split()[0]}; {options.clauses} clauses per set, seed {options.seed}")
    plain = load_transcription()
    operations = [("resolve", R.resolve_clauses, plain.resolve),
                  ("factor", R.factor_clause, plain.factor),
                  ("paramodulate", R.paramodulate, plain.paramodulate)]
    for equations in (False, True):
        rng = random.Random(options.seed + equations)
        clauses = random_clauses(rng, options.clauses, equations)
        # Factoring needs several unifiable literals of one polarity: longer clauses, flatter terms.
        long_clauses = random_clauses(rng, options.clauses * 10, equations, sizes=(3, 4, 5, 6), depth=1)
        print()
        print(f"== clause set {'with' if equations else 'without'} equations")
        for name, native, baseline in operations:
            calls = workload(name, long_clauses if name == "factor" else clauses)
            if not equations and name == "paramodulate":
                continue
            native_time, produced = best_time(native, calls)
            baseline_time, baseline_produced = best_time(baseline, calls)
            assert produced == baseline_produced
            shares = profile_shares(native, calls)
            print(f"{name:13s} {len(calls) / native_time:10.0f} calls/s  "
                  f"{produced / native_time:10.0f} inferences/s  "
                  f"({produced} inferences)  x{baseline_time / native_time:.2f} vs plain Python")
            print("              time: " + ", ".join(f"{k} {v:.0%}" for k, v in shares.items()))


if __name__ == "__main__":
    main()
