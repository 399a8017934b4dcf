"""The Python blocks of docs/python.md run as written."""
import os
import re
import subprocess
import sys

import pytest

from conftest import program


def blocks():
    path = os.environ.get("NAILPIPE_TEST_DOCS")
    if not path:
        pytest.skip("NAILPIPE_TEST_DOCS is not set")
    with open(path) as f:
        return re.findall(r"^```python\n(.*?)^```$", f.read(), re.S | re.M)


def test_python_blocks_run():
    found = blocks()
    assert found, "docs/python.md has no python block"
    for code in found:
        result = subprocess.run(program(sys.executable, "-c", code), capture_output=True, text=True)
        assert result.returncode == 0, code + result.stderr
        assert result.stdout.strip()


def test_example_selects_the_disc():
    result = subprocess.run(program(sys.executable, "-c", blocks()[0]), capture_output=True, text=True, check=True)
    count = int(result.stdout.split()[0])
    # the disc's camera-grid footprint holds about half the 109 points; nothing outside
    assert 30 < count < 70
