"""How fast are the clause rules of veltrin.prover.rules, and how much of their time is ours?

Data: seeded random clause sets over the predicates P/1, Q/2, R/1, the functions
f/1, g/2, the constants a, b, c and four variables: unit and non-unit clauses
(1 to 4 literals), once without equations and once with about a third of the
literals equations. Each operation runs over every ordered pair of clauses
(resolution, paramodulation) or over every clause (factoring).

Reported, per operation and clause set:
- calls/s and inferences/s (results produced) of the native module;
- the ratio against a plain Python transcription of the same rules, run on the
  same stand-ins and the same native unification (the baseline);
- where the native run spends its time, from a cProfile run: inside the rules
  module itself, in unification, in the clause/literal stand-in
  (veltrin.prover.clausifier), in the syntax-node stand-in, in dataclass-made
  constructors, and in other built-ins (set and frozenset work, hashing).

Run: python bench/bench_rules.py [--clauses N] [--seed S]
"""
import argparse
import cProfile
import pstats
import random
import sys
import time

import veltrin.prover.rules as R
from veltrin.core import substitutions as S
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


def random_atom(rng, equations):
    if equations and rng.random() < 0.35:
        return Equality(random_term(rng), random_term(rng))
    kind = rng.choice(["P", "Q", "R"])
    arity = 2 if kind == "Q" else 1
    return PredicateApp(kind, arity, tuple(random_term(rng) for _ in range(arity)))


def random_clauses(rng, count, equations):
    result = []
    while len(result) < count:
        size = rng.choice([1, 1, 2, 3, 4])
        literals = frozenset(Literal(atom=random_atom(rng, equations), positive=rng.random() < 0.5)
                             for _ in range(size))
        result.append(Clause(literals))
    return result


# --- the baseline: the same rules written in plain Python --------------------------------

def py_standardize(c1, c2):
    v1, v2 = c1.free_variables(), c2.free_variables()
    if not (v1 & v2) and (not v1 or not v2):
        return c1, c2, {}
    offset = max(max(v.id for v in v1), max(v.id for v in v2)) + 1
    renaming = {v: Variable(id=v.id + offset, sort=v.sort, kind=v.kind) for v in v2}
    return c1, c2.substitute(renaming), dict(renaming)


def py_resolve(c1, c2):
    c1, c2, _ = py_standardize(c1, c2)
    results, seen = [], set()
    for l1 in c1.literals:
        for l2 in c2.literals:
            if not l1.positive != l2.positive:
                continue
            try:
                mgu = S.unify_formulas(l1.atom, l2.atom)
                rem1 = {l for l in c1.literals if l != l1}
                rem2 = {l for l in c2.literals if l != l2}
                resolvent = Clause(frozenset(rem1 | rem2)).substitute(mgu)
                if resolvent not in seen:
                    seen.add(resolvent)
                    results.append((resolvent, mgu, (l1, l2)))
            except S.UnificationError:
                pass
    return results


def py_factor(c):
    results, seen = [], set()
    lits = list(c.literals)
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            l1, l2 = lits[i], lits[j]
            if not l1.positive == l2.positive:
                continue
            try:
                mgu = S.unify_formulas(l1.atom, l2.atom)
                factored = c.substitute(mgu)
                if len(factored.literals) < len(c.literals) and factored not in seen:
                    seen.add(factored)
                    results.append((factored, mgu))
            except S.UnificationError:
                pass
    return results


def py_subterms(t):
    out = [t]
    if isinstance(t, FunctionApp):
        for arg in t.args:
            out.extend(py_subterms(arg))
    return out


def py_atom_subterms(atom):
    if isinstance(atom, PredicateApp):
        return [s for arg in atom.args for s in py_subterms(arg)]
    if isinstance(atom, Equality):
        return py_subterms(atom.left) + py_subterms(atom.right)
    return []


def py_replace(t, target, replacement):
    out = [replacement] if t == target else []
    if isinstance(t, FunctionApp):
        for i, arg in enumerate(t.args):
            for r in py_replace(arg, target, replacement):
                out.append(FunctionApp(func=t.func, arity=t.arity,
                                       args=t.args[:i] + (r,) + t.args[i + 1:], return_sort=t.return_sort))
    return out


def py_replace_atom(atom, target, replacement):
    if isinstance(atom, PredicateApp):
        return [PredicateApp(pred=atom.pred, arity=atom.arity, args=atom.args[:i] + (r,) + atom.args[i + 1:])
                for i, arg in enumerate(atom.args) for r in py_replace(arg, target, replacement)]
    if isinstance(atom, Equality):
        return ([Equality(left=r, right=atom.right) for r in py_replace(atom.left, target, replacement)]
                + [Equality(left=atom.left, right=r) for r in py_replace(atom.right, target, replacement)])
    return []


def py_paramodulate(c1, c2):
    results, seen = [], set()

    def ordered(cla, clb):
        cla, clb, _ = py_standardize(cla, clb)
        for l_eq in cla.literals:
            if not l_eq.positive or not isinstance(l_eq.atom, Equality):
                continue
            t1, t2 = l_eq.atom.left, l_eq.atom.right
            for lhs, rhs in ((t1, t2), (t2, t1)):
                for l_t in clb.literals:
                    for s in py_atom_subterms(l_t.atom):
                        if isinstance(s, Variable):
                            continue
                        try:
                            mgu = S.unify_terms(s, lhs)
                            S._validate_mapping_sorts(mgu)
                            for new_atom in py_replace_atom(l_t.atom, s, rhs):
                                new_lit = Literal(atom=new_atom, positive=l_t.positive)
                                rest_a = {l for l in cla.literals if l != l_eq}
                                rest_b = {l for l in clb.literals if l != l_t}
                                p = Clause(frozenset(rest_a | rest_b | {new_lit})).substitute(mgu)
                                if p not in seen:
                                    seen.add(p)
                                    results.append((p, mgu))
                        except S.UnificationError:
                            pass

    ordered(c1, c2)
    ordered(c2, c1)
    return results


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
            return "rules (ours)"
        if "veltrin.core.substitutions" in name:
            return "unification"
        return "other built-ins"
    if filename.endswith("clausifier.py"):
        return "clause stand-in"
    if filename.endswith(("ast.py", "_stablehash.py", "sorts.py")):
        return "syntax nodes"
    if filename == "<string>":
        return "dataclass constructors"
    if filename == __file__:
        return "benchmark loop"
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
    operations = [("resolve", R.resolve_clauses, py_resolve),
                  ("factor", R.factor_clause, py_factor),
                  ("paramodulate", R.paramodulate, py_paramodulate)]
    for equations in (False, True):
        rng = random.Random(options.seed + equations)
        clauses = random_clauses(rng, options.clauses, equations)
        print()
        print(f"== clause set {'with' if equations else 'without'} equations")
        for name, native, baseline in operations:
            calls = workload(name, clauses)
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
