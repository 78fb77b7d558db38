"""The README's Python examples run as written, from the top folder, on
this build's package in place of the release build's."""

import os
import re
import subprocess
import sys

import pytest


def examples():
    source = os.environ.get("QS_SOURCE_DIR")
    package = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    if not source or not package:
        pytest.skip("QS_SOURCE_DIR and PYTHONPATH name no source tree and build")
    with open(os.path.join(source, "README.md")) as readme:
        text = readme.read()
    found = re.findall(r"```python\n(.*?)```", text[text.index("## Python"):], re.S)
    for example in found:
        assert 'sys.path.insert(0, "build/release/python")' in example
    return source, [example.replace('"build/release/python"', repr(package)) for example in found]


def run(source, example):
    done = subprocess.run([sys.executable, "-c", example], cwd=source, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done


def test_readme_example_runs():
    source, found = examples()
    done = run(source, found[0])
    assert done.stderr == ""
    lines = done.stdout.split("\n")
    assert lines[1].split()[2] == "True"
    # One row per cell of the map of the picture's own size, each cell
    # a region of its own.
    assert lines[2].startswith("[1 2 3 4 5 6 7 8 9]")


def test_readme_dask_example_runs():
    pytest.importorskip("distributed")
    source, found = examples()
    assert len(found) == 2 and "qd.coloc(" in found[1]
    done = run(source, found[1])
    # The count of the stacks' pixel pairs, the tiles equal to the whole
    # map, and one p-value.
    words = done.stdout.split()
    assert words[:2] == [str(5 * 48 * 48), "True"] and len(done.stdout.strip().split("\n")) == 1, done.stdout

