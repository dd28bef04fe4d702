"""How fast does prove_zarn decide the propositional ILTP problems, against the
pure-Python transcription of the same search?

Data: every problem under ../shared/data/iltp-prop/ (axioms and other
non-conjecture formulas as premises, read by bench/iltp.py). Each problem runs
in its own process, for `veltrin.constructive.zarn.prove_zarn` and for the
baseline `g4ip.prove` of ../shared/baseline/ (its own AST and TPTP reader),
with a timeout (10 s by default, `--timeout 60` as the long option). Only the
proof search is timed, inside the worker; parsing and start-up are not.

Per problem: status, verdict and time of both, and whether each verdict agrees
with the problem's status (Theorem: a derivation; Non-Theorem: none). Summary:
problems decided within the timeout, verdicts contrary to a status (the goal is
zero), and the speed ratio baseline/native on the median problem that both
finish.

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


def worker(engine: str, path: str) -> None:
    """Child process: load one problem, time one search, print a JSON line."""
    if engine == "native":
        sys.path.insert(0, str(HERE))
        import iltp
        from veltrin.constructive.zarn import prove_zarn

        def run():
            premises, conjecture, _ = iltp.load(path)
            start = time.perf_counter()
            tree = prove_zarn(conjecture, premises)
            return time.perf_counter() - start, tree is not None
    else:
        sys.path.insert(0, str(BASELINE))
        import g4ip
        import tptp

        def run():
            premises, conjecture, _ = tptp.load(path)
            start = time.perf_counter()
            node = g4ip.prove(conjecture, premises)
            return time.perf_counter() - start, node is not None

    box = _in_big_thread(run)
    if "error" in box:
        print(json.dumps({"verdict": "Error", "error": box["error"]}))
    else:
        seconds, provable = box["value"]
        print(json.dumps({"verdict": "Theorem" if provable else "Non-Theorem", "seconds": seconds}))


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

    paths = [p for p in iltp.problem_paths() if args.only in p.name]
    engines = ["native"] + ([] if args.skip_baseline else ["baseline"])
    jobs = [(engine, path) for path in paths for engine in engines]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(lambda job: run_one(job[0], job[1], args.timeout), jobs))
    results = {}
    for (engine, path), outcome in zip(jobs, outcomes):
        results.setdefault(path.name, {"status": status_of(path)})[engine] = outcome

    print("%-16s %-12s %-12s %9s %-12s %9s %8s" % (
        "problem", "status", "native", "seconds", "baseline", "seconds", "ratio"))
    ratios, decided, contrary = [], {e: 0 for e in engines}, {e: [] for e in engines}
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1))
    for name, row in results.items():
        cells = [name, row["status"]]
        for engine in ("native", "baseline"):
            if engine not in row:
                cells += ["", "%9s" % ""]
                continue
            outcome = row[engine]
            verdict = outcome["verdict"]
            if verdict in ("Theorem", "Non-Theorem"):
                decided[engine] += 1
            if agrees(row["status"], verdict) is False:
                contrary[engine].append(name)
            seconds = outcome.get("seconds")
            cells += [verdict, "%9.4f" % seconds if seconds is not None else "%9s" % "-"]
        ratio = ""
        if not args.skip_baseline and all(row[e].get("verdict") in ("Theorem", "Non-Theorem")
                                          for e in engines):
            native, base = row["native"]["seconds"], row["baseline"]["seconds"]
            value = base / max(native, 1e-7)
            ratios.append(value)
            ratio = "%8.1f" % value
        cells.append(ratio)
        print("%-16s %-12s %-12s %s %-12s %s %s" % tuple(cells))

    print()
    from importlib.metadata import PackageNotFoundError, version

    try:
        ours = version("veltrin")
    except PackageNotFoundError:
        ours = "unknown"
    print("problems: %d, timeout %.0f s, Python %s; native: veltrin %s prove_zarn; baseline: %s" % (
        len(results), args.timeout, sys.version.split()[0], ours, BASELINE / "g4ip.py"))
    for engine in engines:
        print("%-8s decided %3d of %d, contrary to status: %d %s" % (
            engine, decided[engine], len(results), len(contrary[engine]),
            " ".join(contrary[engine])))
    if ratios:
        print("both finished: %d; baseline/native ratio: median %.0fx, min %.1fx, max %.0fx" % (
            len(ratios), statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    os.environ.setdefault("PYTHONHASHSEED", "0")
    main()
