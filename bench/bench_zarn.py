"""How fast does prove_zarn decide the propositional ILTP problems, against the
plain native search and the pure-Python transcription of the same search?

Data: every problem under ../shared/data/iltp-prop/ (axioms and other
non-conjecture formulas as premises, read by bench/iltp.py). Each problem runs
in its own process, with a timeout (10 s by default, `--timeout 60` as the
long option), for three engines:

- guided: `veltrin.constructive.zarn.prove_zarn`, whose native search asks a
  decision procedure before every choice that may fail;
- plain: the same native search trying every choice
  (`zarn._native_search(seq, guided=False)` on the normalised sequent);
- baseline: `g4ip.prove` of ../shared/baseline/ (its own AST and TPTP reader).

Only the proof search is timed, inside the worker; parsing and start-up are
not. Both native engines return the same derivation; its number of distinct
sequents (identical sub-derivations are one node) is counted after timing.

Per problem: status, verdict and time of each engine, the derivation's
distinct sequents, the guided engine's distinct derivation nodes per second
and its worker's peak resident memory (the worker runs that one problem), and
whether each verdict agrees with the problem's status (Theorem: a derivation;
Non-Theorem: none). Summary: problems decided within the timeout per engine,
verdicts contrary to a status (the goal is zero), the problems where the
native engines disagree, and the speed ratios on the median problem that both
engines of a pair finish.

With `--compare PYTHON`, the selected problems (`--only`, `--problems`) run
the guided engine under this interpreter and under PYTHON (another venv with
another build of veltrin, such as an older commit), taking turns problem by
problem, each `--repeat` times (the fastest run counts); the table gives both
times, nodes per second and peak memory, and their ratios.

    python bench/bench_zarn.py [--timeout 10] [--jobs 4] [--only SYJ201] [--json out.json]
    python bench/bench_zarn.py --compare /path/to/other/bin/python --jobs 1 --repeat 3 \
        --problems SYJ201+1.006,SYJ202+1.004,SYJ206+1.006
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASELINE = HERE.parent.parent / "shared" / "baseline"
STARTUP_SLACK = 5.0  # seconds allowed for interpreter start-up and parsing


def _in_big_thread(function):
    """Run function() in a thread with a large stack (problems nest deeply)."""
    threading.stack_size(512 * 1024 * 1024)
    sys.setrecursionlimit(1_000_000)
    box = {}

    def run():
        try:
            box["value"] = function()
        except BaseException as error:  # reported to the parent as a verdict
            box["error"] = "%s: %s" % (type(error).__name__, error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return box


def distinct_nodes(root) -> int:
    seen, stack = set(), [root]
    while stack:
        node = stack.pop()
        if id(node) not in seen:
            seen.add(id(node))
            stack.extend(node.premises)
    return len(seen)


def worker(engine: str, path: str) -> None:
    """Child process: load one problem, time one search, print a JSON line."""
    if engine in ("guided", "plain"):
        sys.path.insert(0, str(HERE))
        import iltp
        from veltrin.constructive import zarn

        def run():
            premises, conjecture, _ = iltp.load(path)
            start = time.perf_counter()
            if engine == "guided":
                tree = zarn.prove_zarn(conjecture, premises)
                root = None if tree is None else tree.root
            else:
                target = zarn.normalize_formula(conjecture)
                seq = zarn.Sequent(tuple(zarn.normalize_formula(p) for p in premises), target)
                root = zarn._native_search(seq, guided=False)
            seconds = time.perf_counter() - start
            return seconds, root is not None, 0 if root is None else distinct_nodes(root)
    else:
        sys.path.insert(0, str(BASELINE))
        import g4ip
        import tptp

        def run():
            premises, conjecture, _ = tptp.load(path)
            start = time.perf_counter()
            node = g4ip.prove(conjecture, premises)
            return time.perf_counter() - start, node is not None, None

    box = _in_big_thread(run)
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux
    if "error" in box:
        print(json.dumps({"verdict": "Error", "error": box["error"], "rss_mib": peak_mib}))
    else:
        seconds, provable, sequents = box["value"]
        print(json.dumps({"verdict": "Theorem" if provable else "Non-Theorem", "seconds": seconds,
                          "sequents": sequents, "rss_mib": peak_mib}))


def run_one(engine: str, path: Path, timeout: float, python: str = sys.executable) -> dict:
    command = [python, str(Path(__file__).resolve()), "--worker", engine, str(path)]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout + STARTUP_SLACK)
    except subprocess.TimeoutExpired:
        return {"verdict": "Timeout"}
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        return {"verdict": "Crash", "error": done.stderr.strip()[-300:]}
    result = json.loads(lines[-1])
    if result.get("seconds", 0.0) > timeout:
        result["verdict"] = "Timeout"
    return result


def status_of(path: Path) -> str:
    sys.path.insert(0, str(HERE))
    import iltp

    match = iltp._STATUS.search(path.read_text())
    return match.group(1) if match else "Unknown"


def agrees(status: str, verdict: str) -> bool | None:
    """True/False for a decided verdict on a Theorem/Non-Theorem; None otherwise."""
    if verdict not in ("Theorem", "Non-Theorem") or status not in ("Theorem", "Non-Theorem"):
        return None
    return status == verdict


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="substring of the problem names to run")
    parser.add_argument("--problems", default="",
                        help="comma-separated problem names (without .p) to run")
    parser.add_argument("--compare", metavar="PYTHON",
                        help="run the guided engine under this interpreter too, side by side")
    parser.add_argument("--repeat", type=int, default=1,
                        help="with --compare: runs per problem and interpreter, fastest counts")
    parser.add_argument("--skip-baseline", action="store_true")
    parser.add_argument("--skip-plain", action="store_true")
    parser.add_argument("--json", help="write the per-problem results to this file")
    parser.add_argument("--worker", nargs=2, metavar=("ENGINE", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return

    sys.path.insert(0, str(HERE))
    import iltp

    paths = [p for p in iltp.require_problem_paths() if args.only in p.name]
    if args.problems:
        wanted = set(args.problems.split(","))
        paths = [p for p in paths if p.stem in wanted]
        missing = wanted - {p.stem for p in paths}
        if missing:
            sys.exit("no such ILTP problem: " + " ".join(sorted(missing)))
    if not paths:
        sys.exit(f"no ILTP problem matches --only {args.only!r}")
    if args.compare:
        compare(paths, args)
        return
    engines = ["guided"] + ([] if args.skip_plain else ["plain"]) + (
        [] if args.skip_baseline else ["baseline"])
    jobs = [(engine, path) for path in paths for engine in engines]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(lambda job: run_one(job[0], job[1], args.timeout), jobs))
    results = {}
    for (engine, path), outcome in zip(jobs, outcomes):
        results.setdefault(path.name, {"status": status_of(path)})[engine] = outcome
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1))

    header = ["problem", "status"] + [f"{e} {c}" for e in engines for c in ("verdict", "s")]
    print("%-16s %-12s" % tuple(header[:2]) + "".join(" %-12s %9s" % pair for pair in
                                                   zip(header[2::2], header[3::2])) +
          " %9s %11s %9s" % ("sequents", "nodes/s", "RSS MiB"))
    decided, contrary = {e: 0 for e in engines}, {e: [] for e in engines}
    disagree, ratios = [], {pair: [] for pair in (("plain", "guided"), ("baseline", "guided"))}
    finished = lambda row, e: e in row and row[e]["verdict"] in ("Theorem", "Non-Theorem")  # noqa: E731
    for name, row in results.items():
        cells = "%-16s %-12s" % (name, row["status"])
        for engine in engines:
            outcome = row[engine]
            verdict = outcome["verdict"]
            if finished(row, engine):
                decided[engine] += 1
            if agrees(row["status"], verdict) is False:
                contrary[engine].append(name)
            seconds = outcome.get("seconds")
            cells += " %-12s %9s" % (verdict, "%.4f" % seconds if seconds is not None else "-")
        if "plain" in row and finished(row, "guided") and finished(row, "plain") and (
                row["guided"]["verdict"], row["guided"]["sequents"]) != (
                row["plain"]["verdict"], row["plain"]["sequents"]):
            disagree.append(name)
        for slow, fast in ratios:
            if finished(row, slow) and finished(row, fast):
                ratios[(slow, fast)].append(row[slow]["seconds"] / max(row[fast]["seconds"], 1e-7))
        sequents = next((row[e]["sequents"] for e in ("guided", "plain") if finished(row, e)), None)
        guided = row["guided"]
        rate = nodes_per_second(guided) if finished(row, "guided") else None
        rss = guided.get("rss_mib")
        print(cells + " %9s %11s %9s" % ("" if not sequents else sequents,
                                         "" if rate is None else "%.0f" % rate,
                                         "" if rss is None else "%.0f" % rss))

    print()
    from importlib.metadata import PackageNotFoundError, version

    try:
        ours = version("veltrin")
    except PackageNotFoundError:
        ours = "unknown"
    print("problems: %d, timeout %.0f s, Python %s; native: veltrin %s prove_zarn (guided) and "
          "_native_search(guided=False) (plain); baseline: %s" % (
              len(results), args.timeout, sys.version.split()[0], ours, BASELINE / "g4ip.py"))
    for engine in engines:
        print("%-8s decided %3d of %d, contrary to status: %d %s" % (
            engine, decided[engine], len(results), len(contrary[engine]),
            " ".join(contrary[engine])))
        counts = {}
        for row in results.values():
            counts[row[engine]["verdict"]] = counts.get(row[engine]["verdict"], 0) + 1
        print("         verdicts: " + ", ".join("%s %d" % item for item in sorted(counts.items())))
    peaks = [(row["guided"]["rss_mib"], name) for name, row in results.items()
             if row["guided"].get("rss_mib") is not None]
    if peaks:
        print("guided peak RSS: largest %.0f MiB (%s), median %.0f MiB" % (
            max(peaks)[0], max(peaks)[1], statistics.median(p for p, _ in peaks)))
    print("guided and plain differ (verdict or distinct sequents): %d %s" % (
        len(disagree), " ".join(disagree)))
    for (slow, fast), values in ratios.items():
        if values:
            print("both %s and %s finished: %d; %s/%s time ratio: median %.1fx, min %.2fx, max %.0fx" % (
                slow, fast, len(values), slow, fast, statistics.median(values), min(values),
                max(values)))

def nodes_per_second(outcome: dict) -> float | None:
    if not outcome.get("sequents") or not outcome.get("seconds"):
        return None
    return outcome["sequents"] / max(outcome["seconds"], 1e-7)


def fastest(runs: list[dict]) -> dict:
    """The fastest decided run, or the first run when none decided."""
    decided = [r for r in runs if r["verdict"] in ("Theorem", "Non-Theorem")]
    return min(decided, key=lambda r: r["seconds"]) if decided else runs[0]


def compare(paths: list[Path], args) -> None:
    """The guided engine under this interpreter and under args.compare, side by side."""
    sides = {"this": sys.executable, "other": args.compare}
    jobs = [(path, side) for path in paths for _ in range(args.repeat) for side in sides]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(
            lambda job: run_one("guided", job[0], args.timeout, sides[job[1]]), jobs))
    runs = {}
    for (path, side), outcome in zip(jobs, outcomes):
        runs.setdefault(path.stem, {"this": [], "other": []})[side].append(outcome)
    results = {name: {side: fastest(r) for side, r in row.items()} for name, row in runs.items()}
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1))
    print("this:  %s\nother: %s\nguided engine (prove_zarn), fastest of %d run(s) each" % (
        sys.executable, args.compare, args.repeat))
    print("%-16s %-12s %9s %9s %9s %8s %11s %11s %8s %8s %7s" % (
        "problem", "verdict", "nodes", "this s", "other s", "speedup", "this n/s", "other n/s",
        "this MiB", "oth. MiB", "RSS"))
    speedups = []
    for name, row in results.items():
        this, other = row["this"], row["other"]
        verdict = this["verdict"] if this["verdict"] == other["verdict"] else "%s/%s" % (
            this["verdict"], other["verdict"])
        both = all(r["verdict"] in ("Theorem", "Non-Theorem") for r in (this, other))
        speedup = other["seconds"] / max(this["seconds"], 1e-7) if both else None
        if speedup is not None:
            speedups.append(speedup)
        rss_ratio = (this["rss_mib"] / other["rss_mib"]
                     if this.get("rss_mib") and other.get("rss_mib") else None)
        fmt = lambda value, pattern: "-" if value is None else pattern % value  # noqa: E731
        print("%-16s %-12s %9s %9s %9s %8s %11s %11s %8s %8s %7s" % (
            name, verdict, fmt(this.get("sequents") or other.get("sequents"), "%d"),
            fmt(this.get("seconds"), "%.4f"), fmt(other.get("seconds"), "%.4f"),
            fmt(speedup, "%.2fx"), fmt(nodes_per_second(this), "%.0f"),
            fmt(nodes_per_second(other), "%.0f"), fmt(this.get("rss_mib"), "%.0f"),
            fmt(other.get("rss_mib"), "%.0f"), fmt(rss_ratio, "%.2fx")))
        if this.get("sequents") != other.get("sequents") and both:
            print("    distinct nodes differ: this %s, other %s" % (
                this.get("sequents"), other.get("sequents")))
    if speedups:
        print("speedup (other time / this time): median %.2fx, min %.2fx, max %.2fx over %d" % (
            statistics.median(speedups), min(speedups), max(speedups), len(speedups)))


if __name__ == "__main__":
    os.environ.setdefault("PYTHONHASHSEED", "0")
    main()
