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
