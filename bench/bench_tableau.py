"""How fast is the native tableau prover on the ILTP propositional problems?

Data: every problem of ``../shared/data/iltp-prop/`` (read by ``bench/iltp.py``;
axioms become premises, the conjecture the target). Each problem runs
``prove_tableau`` with the default bounds (``max_depth=100``, ``max_worlds=50``)
in its own worker process with a timeout; the same problem is also run through
the pure-Python transcription in ``../shared/baseline/tableau.py`` (read by the
baseline's own ``tptp.py``), in its own process with the same timeout, unless
``--no-baseline`` is given. With ``--compare PYTHON`` every problem is also
proved by this same script under a second interpreter (for instance one with an
older build of the package installed), right after the first one, so that both
sides meet the same machine load; the table then shows both times and the
ratio other / this.

Only the proof call is timed: reading the problem is not, and each process first
proves p -> p once so that one-time costs of a fresh process stay out. A
problem is proved up to five times while its runs take under 50 ms in all
(``--runs N``: exactly N times), and the fastest run counts (the same rule
for every prover). A worker that
runs out of time stops the search through its alarm signal (the search polls
for signals) and still reports its peak memory. The alarm covers the timed
proofs only: the cyclic collector is on during them, as a caller's would be,
and its passes over a large returned tree between and after runs (seconds
for millions of nodes) count neither in the time nor against the timeout.

Per problem the table shows the status, the native verdict and time, the
number of tableau nodes (the tree's size; the search makes exactly these
nodes), nodes per second, the worker's peak RSS (``ru_maxrss``, the whole
process), whether the native search hit a bound (an open leaf at
``max_depth`` or a branch with ``max_worlds`` worlds), whether the verdict
agrees with the status (valid for Theorem, not valid for Non-Theorem;
"bound" when a Theorem was cut off by a bound), then the baseline's or the
compared interpreter's verdict, time and ratio. The summary counts the
problems finished within the timeout, contrary verdicts (valid on a
Non-Theorem, or open on a Theorem without a bound; both must be zero), the
largest peak RSS and the problems above 1 GiB, and the ratios.

Run: python bench/bench_tableau.py [--timeout SECONDS] [--jobs N] [--limit N]
         [--only NAME[,NAME...]] [--no-baseline] [--compare PYTHON] [--runs N]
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


RUNS = int(os.environ.get("BENCH_TABLEAU_RUNS", "0"))  # set by --runs for the workers
DEADLINE = float("inf")  # the worker's time.monotonic() at which its proofs run out of time


def best_time(prove):
    """Runs ``prove`` up to five times, while the runs so far took under 50 ms
    in all (exactly ``--runs`` times when given), and returns (its last
    answer, the fastest run's seconds). The same rule serves every prover, so
    by default a slow problem is timed once. Proofs run with the collector on,
    as a caller's would, under the worker's alarm. Between runs the collector
    goes over what the previous runs left, and the previous answer is
    released, outside the clock and the alarm: its passes over a returned
    tree of millions of nodes take seconds on the largest problems and are
    not the proof's time. After the last run the collector stays off."""
    import gc
    import signal

    runs, spent, best, answer = 0, 0.0, float("inf"), None
    while (runs < RUNS) if RUNS else (runs < 5 and (runs == 0 or spent < 0.05)):
        if runs:
            answer = None
            gc.collect()
        gc.enable()
        if DEADLINE != float("inf"):
            signal.setitimer(signal.ITIMER_REAL, max(DEADLINE - time.monotonic(), 0.001))
        start = time.perf_counter()
        answer = prove()
        elapsed = time.perf_counter() - start
        signal.setitimer(signal.ITIMER_REAL, 0)
        gc.disable()
        runs, spent, best = runs + 1, spent + elapsed, min(best, elapsed)
    return answer, best


class _OutOfTime(Exception):
    """Raised by the worker's alarm handler inside the search."""


def peak_rss_mib() -> float:
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux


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


def measure(kind: str, path: Path, timeout: float, python: str = sys.executable) -> dict | None:
    """Runs one problem in a fresh interpreter. None when the worker did not
    answer; {"timeout": True, "rss": ...} when it ran out of time."""
    try:
        done = subprocess.run([python, __file__, "--one", kind, str(path), "--timeout", str(timeout)],
                              capture_output=True, text=True, timeout=timeout + 30)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0 or not done.stdout.strip():
        return {"error": (done.stderr.strip().splitlines() or ["?"])[-1]}
    answer = json.loads(done.stdout)
    if "timeout" not in answer and answer["time"] > timeout:
        answer["timeout"] = True
    return answer


def run_one(kind: str, path: str, timeout: float) -> None:
    import signal

    def out_of_time(signum, frame):
        raise _OutOfTime

    global DEADLINE
    signal.signal(signal.SIGALRM, out_of_time)
    start = time.perf_counter()
    DEADLINE = time.monotonic() + timeout  # the proofs' share: reading the problem counts too
    try:
        try:
            answer = (run_native if kind == "native" else run_baseline)(path)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except _OutOfTime:  # also when it comes between the proof and the line above
        answer = {"timeout": True, "time": time.perf_counter() - start}
    answer["rss"] = peak_rss_mib()
    print(json.dumps(answer))


def finished(answer: dict | None) -> bool:
    return bool(answer) and "error" not in answer and "timeout" not in answer


def agreement(status: str, native: dict | None) -> str:
    if not finished(native):
        return "-"
    if status == "Theorem":
        return "yes" if native["valid"] else ("bound" if native["bound"] else "NO")
    if status == "Non-Theorem":
        return "UNSOUND" if native["valid"] else "yes"
    return "?"


def cell(answer: dict | None) -> tuple[str, str]:
    if answer is None:
        return "no answer", "-"
    if "error" in answer:
        return "error", "-"
    if "timeout" in answer:
        return "timeout", "-"
    return ("valid" if answer["valid"] else "open"), f"{answer['time'] * 1000:.2f}ms"


def rate(answer: dict | None) -> str:
    if not finished(answer) or "size" not in answer:
        return "-"
    return f"{answer['size'] / max(answer['time'], 1e-9):,.0f}"


def rss(answer: dict | None) -> str:
    return f"{answer['rss']:.0f}" if answer and "rss" in answer else "-"


def ratio(other: dict | None, native: dict | None) -> float | None:
    if finished(other) and finished(native):
        return other["time"] / max(native["time"], 1e-9)
    return None


def ratio_summary(label: str, ratios: list[float]) -> None:
    if ratios:
        print(f"{label}: median {statistics.median(ratios):.2f}x, "
              f"geometric mean {statistics.geometric_mean(ratios):.2f}x, "
              f"min {min(ratios):.2f}x, max {max(ratios):.2f}x over {len(ratios)} problems")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--only", default="",
                        help="comma-separated problem names or name prefixes (e.g. SYJ204+1.012,SYJ202)")
    parser.add_argument("--no-baseline", action="store_true", help="skip the pure-Python baseline")
    parser.add_argument("--compare", metavar="PYTHON",
                        help="a second interpreter whose installed package is measured beside this one")
    parser.add_argument("--runs", type=int, default=0,
                        help="time every proof this many times and keep the fastest run")
    parser.add_argument("--one", nargs=2, metavar=("KIND", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        run_one(args.one[0], args.one[1], args.timeout)
        return

    if args.runs:
        os.environ["BENCH_TABLEAU_RUNS"] = str(args.runs)
    sys.path.insert(0, str(HERE))
    import iltp

    from importlib.metadata import PackageNotFoundError, version

    try:
        veltrin_version = version("veltrin")
    except PackageNotFoundError:
        veltrin_version = "(not installed)"
    paths = iltp.require_problem_paths()
    if args.only:
        wanted = [name.strip() for name in args.only.split(",") if name.strip()]
        paths = [p for p in paths if any(p.stem.startswith(name) for name in wanted)]
    if args.limit:
        paths = paths[:args.limit]

    def job(path):
        status = iltp.load(path)[2]
        native = measure("native", path, args.timeout)
        other = measure("native", path, args.timeout, args.compare) if args.compare else None
        base = None if args.no_baseline else measure("baseline", path, args.timeout)
        return path.stem, status, native, other, base

    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(job, paths))

    print(f"veltrin {veltrin_version} native tableau, Python {sys.version.split()[0]} ({sys.executable}), "
          f"timeout {args.timeout}s, {args.jobs} jobs"
          + (f"; compared with {args.compare}" if args.compare else "")
          + ("" if args.no_baseline else f"; pure-Python baseline {BASELINE}"))
    header = (f"{'problem':<14} {'status':<13} {'native':<9} {'time':>11} {'nodes':>10} {'nodes/s':>11} "
              f"{'MiB':>6} {'bound':<6} {'agrees':<8}")
    if args.compare:
        header += f" {'other':<9} {'time':>11} {'MiB':>6} {'ratio':>7}"
    if not args.no_baseline:
        header += f" {'baseline':<9} {'time':>11} {'ratio':>7}"
    print(header)
    compare_ratios, base_ratios, counts = [], [], {}
    for name, status, native, other, base in rows:
        n_verdict, n_time = cell(native)
        agrees = agreement(status, native)
        counts[agrees] = counts.get(agrees, 0) + 1
        bound = ("yes" if native["bound"] else "no") if finished(native) else ""
        size = f"{native['size']:,}" if finished(native) else "-"
        line = (f"{name:<14} {status:<13} {n_verdict:<9} {n_time:>11} {size:>10} {rate(native):>11} "
                f"{rss(native):>6} {bound:<6} {agrees:<8}")
        if args.compare:
            o_verdict, o_time = cell(other)
            r = ratio(other, native)
            if r is not None:
                compare_ratios.append(r)
            line += f" {o_verdict:<9} {o_time:>11} {rss(other):>6} {'' if r is None else f'{r:.2f}x':>7}"
        if not args.no_baseline:
            b_verdict, b_time = cell(base)
            r = ratio(base, native)
            if r is not None:
                base_ratios.append(r)
            line += f" {b_verdict:<9} {b_time:>11} {'' if r is None else f'{r:.0f}x':>7}"
        print(line)

    done = [row for row in rows if finished(row[2])]
    bounds = sum(1 for row in done if row[2]["bound"])
    with_rss = [row for row in rows if row[2] and "rss" in row[2]]
    print()
    print(f"problems: {len(rows)}; native finished within {args.timeout}s: {len(done)}; "
          f"hit a bound: {bounds}")
    print("agreement with status: " + ", ".join(f"{k}={v}" for k, v in sorted(counts.items())))
    print(f"contrary verdicts: {counts.get('UNSOUND', 0)} valid on a Non-Theorem, "
          f"{counts.get('NO', 0)} open on a Theorem without a bound")
    if with_rss:
        top = max(with_rss, key=lambda row: row[2]["rss"])
        over = sum(1 for row in with_rss if row[2]["rss"] > 1024)
        print(f"peak RSS: max {top[2]['rss']:.0f} MiB ({top[0]}); problems above 1 GiB: {over}")
    if args.compare:
        other_done = sum(1 for row in rows if finished(row[3]))
        print(f"compared interpreter finished within {args.timeout}s: {other_done}")
        ratio_summary("ratio other/native", compare_ratios)
    if not args.no_baseline:
        base_done = sum(1 for row in rows if finished(row[4]))
        print(f"baseline finished within {args.timeout}s: {base_done}")
        ratio_summary("ratio baseline/native", base_ratios)


if __name__ == "__main__":
    main()
