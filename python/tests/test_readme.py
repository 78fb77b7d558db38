"""The README's Python example runs as written, from the top folder, on
this build's package in place of the release build's."""

import os
import re
import subprocess
import sys

import pytest


def test_readme_example_runs():
    source = os.environ.get("QS_SOURCE_DIR")
    package = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    if not source or not package:
        pytest.skip("QS_SOURCE_DIR and PYTHONPATH name no source tree and build")
    with open(os.path.join(source, "README.md")) as readme:
        text = readme.read()
    example = re.search(r"```python\n(.*?)```", text[text.index("## Python"):], re.S).group(1)
    assert 'sys.path.insert(0, "build/release/python")' in example
    example = example.replace('"build/release/python"', repr(package))
    done = subprocess.run([sys.executable, "-c", example], cwd=source, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.split("\n")[1].split()[2] == "True"
