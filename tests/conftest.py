import gc
import sys
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture
def run_python(tmp_path):
    """Run a Python snippet in a fresh interpreter; returns the CompletedProcess."""
    import subprocess

    def run(code, *flags, env=None, timeout=300):
        script = tmp_path / "snippet.py"
        script.write_text(code)
        return subprocess.run([sys.executable, *flags, str(script)], capture_output=True,
                              text=True, env=env, timeout=timeout, cwd=tmp_path)

    return run


@pytest.fixture
def run_in_thread():
    """Run `work()` in a new thread and return its result (or raise its error).

    The thread gets `stack` bytes of C stack (0: the platform's default) and
    runs under the recursion limit `limit` when one is given. A new thread
    starts with no frames below it, as a fresh interpreter's main thread does,
    so deep input reaches the same recursion and C-stack guards in-process.
    """

    def run(work, *, stack=0, limit=None):
        outcome = {}

        def target():
            try:
                outcome["value"] = work()
            except BaseException as error:  # re-raised in the caller's thread
                outcome["error"] = error

        old_limit = sys.getrecursionlimit()
        try:
            if limit:
                sys.setrecursionlimit(limit)
            old_stack = threading.stack_size(stack)
            try:
                thread = threading.Thread(target=target)
                thread.start()
            finally:
                threading.stack_size(old_stack)
            thread.join()
        finally:
            sys.setrecursionlimit(old_limit)
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    return run


@pytest.fixture
def outcomes_in_thread(run_in_thread):
    """Run each of `cases` in one new thread (see run_in_thread) and name what
    each did: "result", or the name of the `expected` error it raised (any
    other error fails the test). `check()`, when given, runs after each case.
    """

    def run(cases, expected=(RecursionError,), check=None, **thread_options):
        def work():
            outcomes = []
            for case in cases:
                try:
                    case()
                    outcomes.append("result")
                except expected as error:
                    outcomes.append(type(error).__name__)
                if check:
                    check()
            return outcomes

        return run_in_thread(work, **thread_options)

    return run


@pytest.fixture(scope="session")
def deep_term():
    """f(f(...f(x)...)) with 100 000 applications over Variable(0)."""
    from veltrin.core.ast import FunctionApp, Variable

    term = Variable(0)
    for _ in range(100_000):
        term = FunctionApp("f", 1, (term,))
    return term


@pytest.fixture
def assert_no_leaks():
    """Check that repeating `operations` leaks nothing.

    After one warm-up run, `operations` runs `repeat` times; the reference
    counts of the `watched` objects must come back to what they were, and the
    number of objects the collector tracks must not grow by `slack` or more.
    """

    def check(operations, watched, repeat=100, slack=50):
        operations()
        gc.collect()
        counts = [sys.getrefcount(obj) for obj in watched]
        objects = len(gc.get_objects())
        for _ in range(repeat):
            operations()
        gc.collect()
        assert [sys.getrefcount(obj) for obj in watched] == counts
        assert len(gc.get_objects()) - objects < slack

    return check
