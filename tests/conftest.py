import gc
import sys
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
