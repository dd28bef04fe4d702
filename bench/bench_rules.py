"""How fast are the clause rules of veltrin.prover.rules, and how much of their time is ours?

Data: seeded random clause sets over the predicates P/1, Q/2, R/1, the functions
f/1, g/2, the constants a, b, c and four variables: unit and non-unit clauses
(1 to 4 literals), once without equations and once with about a third of the
literals equations. Each operation runs over every ordered pair of clauses
(resolution, paramodulation) or over every clause (factoring, on ten times as
many clauses of 3 to 6 literals with flatter terms, so that factors exist).

Reported, per operation and clause set:
- calls/s of the native module and the number of inferences (results);
- the ratio against a plain Python transcription of the same rules
  (tests/rules/transcription.py, which the tests also compare against), run on
  the same classes and the same native unification;
- where the native run spends its time, from a cProfile run: in native code
  (the rules module itself, plus what it calls natively without going through
  Python: unification's C++ and the set and frozenset work; cProfile cannot
  tell these apart), in the clause/literal stand-in (veltrin.prover.clausifier),
  in the syntax-node stand-in (node construction, hashing, equality,
  free_variables), in dataclass-made constructors, and in built-ins called
  from Python code.

With --baseline PYTHON, the same cases (same seed, same clause sets) also run
in a child process of that interpreter, typically one with veltrin at commit
a88ff79 installed, and the table shows its calls/s beside ours and the ratio
(ours / theirs). The two sides take turns for a few rounds and each case keeps
its best time on each side, so that a burst of load on a shared machine does
not fall on one side only.

Run: python bench/bench_rules.py [--clauses N] [--seed S] [--baseline PYTHON] [--rounds R]
"""
import argparse
import cProfile
import importlib.util
import json
import os
import platform
import pstats
import random
import subprocess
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


def clause_sets(options):
    """[(equations, {operation: calls})] for the two clause sets."""
    sets = []
    for equations in (False, True):
        rng = random.Random(options.seed + equations)
        clauses = random_clauses(rng, options.clauses, equations)
        # Factoring needs several unifiable literals of one polarity: longer clauses, flatter terms.
        long_clauses = random_clauses(rng, options.clauses * 10, equations, sizes=(3, 4, 5, 6), depth=1)
        names = ["resolve", "factor"] + (["paramodulate"] if equations else [])
        sets.append((equations, {name: workload(name, long_clauses if name == "factor" else clauses)
                                 for name in names}))
    return sets


NATIVE = {"resolve": R.resolve_clauses, "factor": R.factor_clause, "paramodulate": R.paramodulate}


def case_name(equations, operation):
    return f"{operation}, {'with' if equations else 'without'} equations"


def measure(sets, functions=NATIVE):
    """{case: (best seconds, inferences)} of `functions` in this interpreter."""
    return {case_name(equations, name): best_time(functions[name], calls)
            for equations, operations in sets for name, calls in operations.items()}


def describe():
    import veltrin.core.ast as ast

    native_nodes = getattr(ast, "_nodes", None) is not None
    return (f"Python {platform.python_version()}, {R.__file__} "
            f"({'native' if native_nodes else 'pure-Python'} node classes)")


def run_baseline(python, options):
    command = [python, os.path.abspath(__file__), "--measure",
               "--clauses", str(options.clauses), "--seed", str(options.seed)]
    completed = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(completed.stdout)


def keep_best(old, new):
    if old is None:
        return new
    return {case: min(value, old[case]) for case, value in new.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clauses", type=int, default=40)
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--baseline", metavar="PYTHON",
                        help="an interpreter with veltrin at a88ff79 installed")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()

    sets = clause_sets(options)
    if options.measure:  # the baseline's side, run in its own interpreter
        print(json.dumps({"describe": describe(), "times": measure(sets)}))
        return

    plain = load_transcription()
    transcribed = {"resolve": plain.resolve, "factor": plain.factor, "paramodulate": plain.paramodulate}
    baseline, now, plain_times = None, None, None
    for _ in range(max(1, options.rounds)):
        if options.baseline:
            theirs = run_baseline(options.baseline, options)
            baseline = {"describe": theirs["describe"],
                        "times": keep_best(baseline and baseline["times"],
                                           {case: tuple(v) for case, v in theirs["times"].items()})}
        now = keep_best(now, measure(sets))
        plain_times = keep_best(plain_times, measure(sets, transcribed))

    print(f"now:      {describe()}; {options.clauses} clauses per set, seed {options.seed}")
    if baseline:
        print(f"baseline: {baseline['describe']}")
    header = f"{'case':36} {'calls':>6} {'now calls/s':>12}"
    if baseline:
        header += f" {'a88ff79 calls/s':>16} {'ratio':>7}"
    header += f" {'vs plain Python':>16}"
    print(header)
    profiles = []
    for equations, operations in sets:
        for name, calls in operations.items():
            case = case_name(equations, name)
            native_time, produced = now[case]
            plain_time, plain_produced = plain_times[case]
            assert produced == plain_produced, (case, produced, plain_produced)
            line = f"{case:36} {len(calls):6} {len(calls) / native_time:12.0f}"
            if baseline:
                their_time, their_produced = baseline["times"][case]
                assert their_produced == produced, (case, produced, their_produced)
                line += f" {len(calls) / their_time:16.0f} {their_time / native_time:6.1f}x"
            line += f" {plain_time / native_time:15.2f}x"
            print(line)
            profiles.append((case, produced, profile_shares(NATIVE[name], calls)))
    print()
    print("where the time goes (cProfile; 'native' includes the unification it calls):")
    for case, produced, shares in profiles:
        print(f"{case:36} ({produced} inferences) " + ", ".join(f"{k} {v:.0%}" for k, v in shares.items()))


if __name__ == "__main__":
    main()
