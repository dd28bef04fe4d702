"""How soon does veltrin.constructive.zarn answer Ctrl-C or an alarm in its long
native loops?

Each scenario runs in a child process that builds its input and then runs one
long operation several times, each time with an interval timer set to raise
SIGALRM after a delay; the signal handler raises KeyboardInterrupt, as the
default SIGINT handler does. Per run the child measures, against the moment
the timer expired:

- answer: when the operation ended with KeyboardInterrupt in the caller;
- handled: when the signal handler ran (how often the native loops poll);
- the difference is the unwinding (releasing what the operation built).

Scenarios:

- search: prove_zarn on a de Bruijn formula (the native search);
- decision: prove_zarn on a chain of negations (the decision procedure's
  SAT refinement);
- normalise: prove_zarn on a large conjunction with negated parts (the
  native normalisation, then reading the formula into the search's tables);
- measures: depth, size and is_valid of a deep hand-built tree;
- dictionary: to_dict of a deep hand-built tree;
- ascii / latex: the renderings of a deep hand-built tree.

Per scenario and delay: the median and the largest answer and handling
times in milliseconds over the repetitions, or "done" when the operation
finished before the timer. The goal is an answer well under 50 ms.

    python bench/bench_interrupts_zarn.py [--repeat 5] [--delays 0.2,0.5,1] [--only search]
"""
from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import textwrap

PRELUDE = textwrap.dedent("""
    import sys, time
    from veltrin.constructive.zarn import Sequent, ZarnProofNode, ZarnProofTree, prove_zarn
    from veltrin.core.ast import And, Iff, Implies, Not, PredicateApp
    P = PredicateApp("P", 0, ())

    def chain(levels):
        seq = Sequent((P,), P)
        node = ZarnProofNode(seq, "Ax")
        for _ in range(levels - 1):
            node = ZarnProofNode(seq, "R_Imp", [node])  # lists: nothing is remembered
        return ZarnProofTree(node)
""")

SCENARIOS = {
    "search": """
        atoms = [PredicateApp("p%d" % i, 0, ()) for i in range(21)]
        goal = atoms[-1]
        for atom in reversed(atoms[:-1]):
            goal = And(atom, goal)
        premises = [Implies(Iff(atoms[i], atoms[(i + 1) % 21]), goal) for i in range(21)]
        run = lambda: prove_zarn(goal, premises)
    """,
    "decision": """
        goal = P
        for _ in range(200000):
            goal = Not(goal)
        run = lambda: prove_zarn(goal)
    """,
    "normalise": """
        parts = [Not(PredicateApp("p%d" % i, 0, ())) for i in range(1000)]
        goal = parts[0]
        for _ in range(1000):
            for part in parts:
                goal = And(part, goal)
        run = lambda: prove_zarn(goal)
    """,
    "measures": """
        tree = chain(1000000)
        def run():
            for _ in range(100):
                tree.depth, tree.size, tree.is_valid()
    """,
    "dictionary": """
        tree = chain(1000000)
        def run():
            for _ in range(100):
                tree.to_dict()
    """,
    "ascii": """
        tree = chain(12000)
        def run():
            for _ in range(100):
                tree.to_ascii()
    """,
    "latex": """
        tree = chain(500000)
        def run():
            for _ in range(100):
                tree.to_latex()
    """,
}

CHILD_MAIN = textwrap.dedent("""
    import json, signal
    sys.setrecursionlimit(100000)
    handled = []

    def handler(signum, frame):
        handled.append(time.monotonic())
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, handler)
    results = []
    for delay in DELAYS:
        for _ in range(REPEAT):
            handled.clear()
            start = time.monotonic()
            signal.setitimer(signal.ITIMER_REAL, delay)
            try:
                run()
                signal.setitimer(signal.ITIMER_REAL, 0)
                results.append(None)
            except KeyboardInterrupt:
                answered = time.monotonic()
                results.append((answered - start - delay, handled[0] - start - delay))
    print(json.dumps(results))
""")


def measure(scenario: str, delays: list[float], repeat: int) -> list:
    """Per run: (answer, handled) in seconds after the timer, or None if done first."""
    code = (PRELUDE + textwrap.dedent(SCENARIOS[scenario])
            + f"DELAYS, REPEAT = {delays!r}, {repeat}\n" + CHILD_MAIN)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--delays", default="0.2,0.5,1", help="seconds, comma-separated")
    parser.add_argument("--only", default="", help="substring of the scenario names to run")
    args = parser.parse_args()
    delays = [float(d) for d in args.delays.split(",")]
    print(f"{'':<12}" + "".join(f"{'after %gs: answer / handled' % d:>34}" for d in delays))
    for scenario in SCENARIOS:
        if args.only not in scenario:
            continue
        results = measure(scenario, delays, args.repeat)
        cells = []
        for i in range(len(delays)):
            runs = results[i * args.repeat:(i + 1) * args.repeat]
            answered = [r for r in runs if r is not None]
            if not answered:
                cells.append("done")
                continue
            answer = [1000 * a for a, _ in answered]
            handled = [1000 * h for _, h in answered]
            cells.append(f"{statistics.median(answer):.1f} (max {max(answer):.1f}) / "
                         f"{statistics.median(handled):.1f} (max {max(handled):.1f})")
        print(f"{scenario:<12}" + "".join(f"{c:>34}" for c in cells), flush=True)


if __name__ == "__main__":
    main()
