"""How fast is the native tableau prover on the ILTP propositional problems?

Data: every problem of ``../shared/data/iltp-prop/`` (read by ``bench/iltp.py``;
axioms become premises, the conjecture the target). Each problem runs
``prove_tableau`` with the default bounds (``max_depth=100``, ``max_worlds=50``)
in its own process with a timeout; the same problem is also run through the
pure-Python transcription in ``../shared/baseline/tableau.py`` (read by the
baseline's own ``tptp.py``), in its own process with the same timeout. Only
the proof call is timed: reading the problem is not, and each process first
proves p -> p once so that one-time costs of a fresh process stay out. A
problem is proved up to five times while its runs take under 50 ms in all,
and the fastest run counts (the same rule for both provers).

Per problem the table shows the status, the native verdict and time, whether
the native search hit a bound (an open leaf at ``max_depth`` or a branch with
``max_worlds`` worlds), whether the verdict agrees with the status (valid for
Theorem, not valid for Non-Theorem; "bound" when a Theorem was cut off by a
bound), and the baseline's verdict, time and the ratio baseline / native.
The summary gives the median ratio over the problems both finish, and counts
unsound verdicts (valid on a Non-Theorem), which must be zero.

Run: python bench/bench_tableau.py [--timeout SECONDS] [--jobs N] [--limit N]
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASELINE = HERE.parents[1] / "shared" / "baseline"


def best_time(prove):
    """Runs ``prove`` up to five times, while the runs so far took under 50 ms
    in all, and returns (its last answer, the fastest run's seconds). The same
    rule serves both provers, so a slow problem is timed once."""
    runs, spent, best, answer = 0, 0.0, float("inf"), None
    while runs < 5 and (runs == 0 or spent < 0.05):
        start = time.perf_counter()
        answer = prove()
        elapsed = time.perf_counter() - start
        runs, spent, best = runs + 1, spent + elapsed, min(best, elapsed)
    return answer, best


def run_native(path: str) -> dict:
    sys.path.insert(0, str(HERE))
    import iltp
    from veltrin.constructive.tableau import prove_tableau

    from veltrin.core.ast import Implies, PredicateApp

    premises, conjecture, _ = iltp.load(path)
    atom = PredicateApp("p", 0)
    prove_tableau(Implies(atom, atom))  # warm-up: one-time costs of the process
    result, elapsed = best_time(lambda: prove_tableau(conjecture, premises))
    bound = False
    if not result.is_valid:
        node, depth = result.tree.root, 1
        while node.children:  # the open leaf lies on the rightmost path
            node, depth = node.children[-1], depth + 1
        bound = depth >= 100 or len(result.countermodel.worlds) >= 50
    return {"valid": bool(result.is_valid), "time": elapsed, "bound": bound,
            "size": result.tree.get_size()}


def run_baseline(path: str) -> dict:
    sys.path.insert(0, str(BASELINE))
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 100_000))
    import tableau
    import tptp

    import refast

    premises, conjecture, _ = tptp.load(path)
    atom = refast.atom("p")
    tableau.prove(refast.Implies(atom, atom))  # warm-up, as for the native prover
    (is_valid, _root, _model), elapsed = best_time(lambda: tableau.prove(conjecture, premises))
    return {"valid": bool(is_valid), "time": elapsed}


def measure(kind: str, path: Path, timeout: float) -> dict | None:
    """Runs one problem in a fresh interpreter; None on timeout or failure."""
    try:
        done = subprocess.run([sys.executable, __file__, "--one", kind, str(path)],
                              capture_output=True, text=True, timeout=timeout + 30)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode == -14:  # SIGALRM: the child ran out of time
        return None
    if done.returncode != 0 or not done.stdout.strip():
        return {"error": (done.stderr.strip().splitlines() or ["?"])[-1]}
    answer = json.loads(done.stdout)
    return None if answer["time"] > timeout else answer


def run_one(kind: str, path: str, timeout: float) -> None:
    import signal

    signal.alarm(int(timeout) + 1)  # the child stops itself shortly after the timeout
    answer = (run_native if kind == "native" else run_baseline)(path)
    print(json.dumps(answer))


def agreement(status: str, native: dict | None) -> str:
    if native is None or "error" in native:
        return "-"
    if status == "Theorem":
        return "yes" if native["valid"] else ("bound" if native["bound"] else "NO")
    if status == "Non-Theorem":
        return "UNSOUND" if native["valid"] else "yes"
    return "?"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--one", nargs=2, metavar=("KIND", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        run_one(args.one[0], args.one[1], args.timeout)
        return

    sys.path.insert(0, str(HERE))
    import iltp

    from importlib.metadata import PackageNotFoundError, version

    try:
        veltrin_version = version("veltrin")
    except PackageNotFoundError:
        veltrin_version = "(not installed)"
    paths = iltp.require_problem_paths()
    if args.limit:
        paths = paths[:args.limit]

    def job(path):
        status = iltp.load(path)[2]
        return (path.stem, status, measure("native", path, args.timeout),
                measure("baseline", path, args.timeout))

    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(job, paths))

    def cell(answer):
        if answer is None:
            return "timeout", "-"
        if "error" in answer:
            return "error", "-"
        return ("valid" if answer["valid"] else "open"), f"{answer['time'] * 1000:.2f}ms"

    print(f"veltrin {veltrin_version} native tableau vs pure-Python "
          f"baseline ({BASELINE}), Python {sys.version.split()[0]}, timeout {args.timeout}s, "
          f"{args.jobs} jobs")
    print(f"{'problem':<14} {'status':<13} {'native':<8} {'time':>11} {'bound':<6} {'agrees':<8} "
          f"{'baseline':<8} {'time':>11} {'ratio':>8}")
    ratios, counts = [], {}
    for name, status, native, base in rows:
        n_verdict, n_time = cell(native)
        b_verdict, b_time = cell(base)
        agrees = agreement(status, native)
        counts[agrees] = counts.get(agrees, 0) + 1
        ratio = ""
        if native and base and "error" not in native and "error" not in base:
            r = base["time"] / max(native["time"], 1e-9)
            ratios.append(r)
            ratio = f"{r:.0f}x"
        bound = "" if native is None or "error" in native else ("yes" if native["bound"] else "no")
        print(f"{name:<14} {status:<13} {n_verdict:<8} {n_time:>11} {bound:<6} {agrees:<8} "
              f"{b_verdict:<8} {b_time:>11} {ratio:>8}")

    finished = sum(1 for _, _, n, _ in rows if n and "error" not in n)
    base_finished = sum(1 for _, _, _, b in rows if b and "error" not in b)
    bounds = sum(1 for _, _, n, _ in rows if n and "error" not in n and n["bound"])
    print()
    print(f"problems: {len(rows)}; native finished {finished}, baseline finished {base_finished}, "
          f"both {len(ratios)}; native hit a bound on {bounds}")
    print("agreement with status: " + ", ".join(f"{k}={v}" for k, v in sorted(counts.items())))
    print(f"unsound verdicts (valid on a Non-Theorem): {counts.get('UNSOUND', 0)}")
    if ratios:
        print(f"ratio baseline/native on problems both finish: median {statistics.median(ratios):.0f}x, "
              f"geometric mean {statistics.geometric_mean(ratios):.0f}x, "
              f"min {min(ratios):.0f}x, max {max(ratios):.0f}x")


if __name__ == "__main__":
    main()
