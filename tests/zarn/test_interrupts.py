"""Ctrl-C during a long search: KeyboardInterrupt reaches the caller promptly,
and the same interpreter goes on proving correctly afterwards."""
import queue
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

CHILD = textwrap.dedent("""
    from veltrin.constructive.zarn import prove_zarn
    from veltrin.core.ast import And, Iff, Implies, Not, Or, PredicateApp

    def de_bruijn(n):
        # (p1 <-> p2) -> C, ..., (pn <-> p1) -> C  proves  C = p1 & ... & pn, with
        # a derivation that grows exponentially with n (millions of sequents at n = 19).
        atoms = [PredicateApp("p%d" % i, 0, ()) for i in range(n)]
        conjunction = atoms[-1]
        for atom in reversed(atoms[:-1]):
            conjunction = And(atom, conjunction)
        return conjunction, [Implies(Iff(atoms[i], atoms[(i + 1) % n]), conjunction)
                             for i in range(n)]

    def negations(n):
        # Not^n P is unprovable; the decision procedure refutes it with about
        # n/2 refinements over n variables each.
        formula = PredicateApp("P", 0, ())
        for _ in range(n):
            formula = Not(formula)
        return formula, None

    target, premises = {case}
    print("started", flush=True)
    try:
        prove_zarn(target, premises)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    p, q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())
    print(prove_zarn(Implies(Or(p, q), Or(q, p))).to_ascii().replace("\\n", "|"), flush=True)
""")

CASES = {"search": "de_bruijn(19)", "decision": "negations(100000)"}
ANSWER_BOUND = 5.0  # seconds; only detects an interrupt that is never answered


def expected_small_proof():
    from veltrin.constructive.zarn import prove_zarn
    from veltrin.core.ast import Implies, Or, PredicateApp

    p, q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())
    return prove_zarn(Implies(Or(p, q), Or(q, p))).to_ascii().replace("\n", "|")


class Lines:
    """The lines of a stream, read in the background."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.reader = threading.Thread(
            target=lambda: [self.lines.put(line.strip()) for line in stream], daemon=True)
        self.reader.start()

    def next(self, timeout):
        """The next line, or None if none arrives within `timeout` seconds."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_interrupt_ends_a_long_search_and_leaves_the_module_usable(tmp_path, case):
    script = tmp_path / "child.py"
    script.write_text(CHILD.replace("{case}", case))
    with subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd=tmp_path) as child:
        lines = Lines(child.stdout)
        try:
            assert lines.next(120) == "started"
            # Let the search get well under way (the input takes minutes).
            assert lines.next(1.0) is None
            child.send_signal(signal.SIGINT)
            assert lines.next(ANSWER_BOUND) == "interrupted"
            assert lines.next(60) == expected_small_proof()
            assert child.wait(60) == 0, child.stderr.read()[-2000:]
        finally:
            if child.poll() is None:
                child.kill()
            child.wait()
            lines.reader.join(10)
