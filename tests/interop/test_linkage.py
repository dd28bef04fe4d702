"""Each extension module needs nothing but glibc at load time."""
import importlib
import re
import shutil
import subprocess

import pytest

MODULES = [
    "veltrin.core._nodes",
    "veltrin.core.substitutions",
    "veltrin.prover.rules",
    "veltrin.constructive.tableau",
    "veltrin.constructive.zarn",
]
GLIBC = re.compile(r"^(libc\.so\.6|libm\.so\.6|ld-linux[-\w.]*\.so\.\d+)$")


def _built(name):
    try:
        module = importlib.import_module(name)
    except ImportError:
        return None
    return module if module.__file__.endswith(".so") else None


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf not installed")
@pytest.mark.parametrize("name", MODULES)
def test_needs_only_glibc(name):
    module = _built(name)
    if module is None:
        pytest.skip(f"{name} is not built")
    dynamic = subprocess.run(["readelf", "-d", module.__file__], capture_output=True,
                             text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    assert needed, dynamic
    assert [lib for lib in needed if not GLIBC.match(lib)] == []
