"""How soon does Ctrl-C end a long tableau search or a long walk over a tree?

Each workload runs in a fresh interpreter, which prints a line when the long
call starts. After a delay the parent sends SIGINT and takes the time of the
system's monotonic clock; the child, on catching KeyboardInterrupt, prints
the same clock. The latency is the difference. It includes the release of
everything the interrupted call had built so far (the partial derivation
tree: roughly a microsecond per node), which happens as the exception leaves
the call, and any pause of the interpreter's garbage collector.

Workloads:

- native: ``prove_tableau`` on ILTP ``SYJ202+1.003`` with ``max_depth=80,
  max_worlds=8`` (millions of nodes, about ten seconds uninterrupted);
- objects: the same problem on the `_BranchState` path (a prover whose type
  overrides ``_next_node_id``);
- large-bounds: the same problem with ``max_depth`` and ``max_worlds`` of
  100,000 (runs until memory runs out);
- deep-chain: a valid implication chain 3,000 deep (one long branch whose
  steps grow with its depth);
- to_string, to_dict, get_size: walks over a tree of about two million nodes
  built from ``TableauNode`` records (the signal comes while the walk runs;
  building the tree is not timed).

Per workload the table lists, for each delay, the latency in milliseconds
(median and maximum over the repetitions) and, for the searches, the nodes
made before the interrupt.

Run: python bench/bench_interrupts_tableau.py [--delays 0.25 1 3] [--repeat 3] [--only native]
"""
from __future__ import annotations

import argparse
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

CHILD = r"""
import sys, time
sys.path.insert(0, {here!r})
workload = {workload!r}
from veltrin.constructive.tableau import TableauNode, TableauProofTree, TableauProver
from veltrin.core.ast import Implies, PredicateApp

class Objects(TableauProver):
    def _next_node_id(self):
        return super()._next_node_id()

prover = None
if workload in ("native", "objects", "large-bounds"):
    import iltp
    premises, target, _ = iltp.load(iltp.ILTP_ROOT / "SYJ" / "SYJ202+1.003.p")
    bound = 10**5 if workload == "large-bounds" else None
    prover = (Objects if workload == "objects" else TableauProver)(
        max_depth=bound or 80, max_worlds=bound or 8)
    run = lambda: prover.prove(target, premises)
elif workload == "deep-chain":
    atoms = [PredicateApp(f"P{{i}}", 0) for i in range(3000)]
    target = atoms[0]
    for atom in reversed(atoms):
        target = Implies(atom, target)
    prover = TableauProver(max_depth=10**6, max_worlds=10**6)
    run = lambda: prover.prove(target)
else:
    level = [TableauNode(i, rule="R") for i in range(2**20)]
    while len(level) > 1:  # a complete binary tree, about two million nodes
        parents = [TableauNode(0, rule="R") for _ in range(len(level) // 2)]
        for i, parent in enumerate(parents):
            parent.children.extend(level[2 * i:2 * i + 2])
        level = parents
    tree = TableauProofTree(level[0])
    run = getattr(tree, workload)

print("started", flush=True)
try:
    run()
    print("finished", time.monotonic(), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), prover._node_counter if prover else "-", flush=True)
"""

WORKLOADS = ["native", "objects", "large-bounds", "deep-chain", "to_string", "to_dict", "get_size"]


def one_run(workload: str, delay: float) -> tuple[float | None, str]:
    """Latency in ms (None when the call finished first) and the nodes made."""
    code = CHILD.format(here=str(HERE), workload=workload)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        if child.stdout.readline().strip() != "started":
            return None, "did not start"
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        answer = child.stdout.readline().split()
        child.wait(timeout=600)
    finally:
        child.kill()
    if not answer or answer[0] != "interrupted":
        return None, "finished first"
    return (float(answer[1]) - sent) * 1000, answer[2]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--delays", type=float, nargs="+", default=[0.25, 1.0, 3.0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", nargs="+", choices=WORKLOADS, default=WORKLOADS)
    args = parser.parse_args()

    print(f"Python {sys.version.split()[0]}; latency from SIGINT to KeyboardInterrupt caught, in ms")
    print(f"{'workload':<14} {'delay s':>7} {'median':>9} {'max':>9}  nodes made")
    for workload in args.only:
        for delay in args.delays:
            runs = [one_run(workload, delay) for _ in range(args.repeat)]
            latencies = [ms for ms, _ in runs if ms is not None]
            nodes = ", ".join(sorted({made for _, made in runs}))
            if latencies:
                print(f"{workload:<14} {delay:>7.2f} {statistics.median(latencies):>9.1f} "
                      f"{max(latencies):>9.1f}  {nodes}", flush=True)
            else:
                print(f"{workload:<14} {delay:>7.2f} {'-':>9} {'-':>9}  {nodes}", flush=True)


if __name__ == "__main__":
    main()
