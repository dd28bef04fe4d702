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
distinct sequents, and whether each verdict agrees with the problem's status
(Theorem: a derivation; Non-Theorem: none). Summary: problems decided within
the timeout per engine, verdicts contrary to a status (the goal is zero), the
problems where the native engines disagree, and the speed ratios on the
median problem that both engines of a pair finish.

    python bench/bench_zarn.py [--timeout 10] [--jobs 4] [--only SYJ201] [--json out.json]
"""
from __future__ import annotations

import argparse
import json
import os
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
    if "error" in box:
        print(json.dumps({"verdict": "Error", "error": box["error"]}))
    else:
        seconds, provable, sequents = box["value"]
        print(json.dumps({"verdict": "Theorem" if provable else "Non-Theorem", "seconds": seconds,
                          "sequents": sequents}))


def run_one(engine: str, path: Path, timeout: float) -> dict:
    command = [sys.executable, str(Path(__file__).resolve()), "--worker", engine, str(path)]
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
    parser.add_argument("--skip-baseline", action="store_true")
    parser.add_argument("--json", help="write the per-problem results to this file")
    parser.add_argument("--worker", nargs=2, metavar=("ENGINE", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return

    sys.path.insert(0, str(HERE))
    import iltp

    paths = [p for p in iltp.require_problem_paths() if args.only in p.name]
    if not paths:
        sys.exit(f"no ILTP problem matches --only {args.only!r}")
    engines = ["guided", "plain"] + ([] if args.skip_baseline else ["baseline"])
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
                                                   zip(header[2::2], header[3::2])) + " %9s" % "sequents")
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
        if finished(row, "guided") and finished(row, "plain") and (
                row["guided"]["verdict"], row["guided"]["sequents"]) != (
                row["plain"]["verdict"], row["plain"]["sequents"]):
            disagree.append(name)
        for slow, fast in ratios:
            if finished(row, slow) and finished(row, fast):
                ratios[(slow, fast)].append(row[slow]["seconds"] / max(row[fast]["seconds"], 1e-7))
        sequents = next((row[e]["sequents"] for e in ("guided", "plain") if finished(row, e)), None)
        print(cells + " %9s" % ("" if not sequents else sequents))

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
    print("guided and plain differ (verdict or distinct sequents): %d %s" % (
        len(disagree), " ".join(disagree)))
    for (slow, fast), values in ratios.items():
        if values:
            print("both %s and %s finished: %d; %s/%s time ratio: median %.1fx, min %.2fx, max %.0fx" % (
                slow, fast, len(values), slow, fast, statistics.median(values), min(values),
                max(values)))

if __name__ == "__main__":
    os.environ.setdefault("PYTHONHASHSEED", "0")
    main()
