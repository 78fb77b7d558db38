#!/usr/bin/env bash
# The package installs as the README says, offline, into a fresh virtual
# environment that sees the system's NumPy and pybind11: the README's own
# command, with the interpreter it names,
#   /usr/bin/python3 -m venv --system-site-packages v && v/bin/pip install --no-build-isolation .
# run as printed from the top folder of a copy of the source tree (pip
# builds in the folder it is given); then imported from elsewhere by the
# environment's interpreter and checked for its version and stubs.
#   venv_install.sh SOURCE_DIR PYTHON VERSION
set -euo pipefail
source=$1
python=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/src"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - 2>/dev/null) |
  tar -xf - -C "$scratch/src" 2>/dev/null || cp -a "$source/." "$scratch/src"
command=$(sed -n '/^## Python/,/^## [^P]/p' "$source/README.md" | grep -E '^/usr/bin/python3 -m venv .*pip install ' || true)
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] || fail "the README's Python section has no single pip command: $command"
(cd "$scratch/src" && bash -c "$command") > "$scratch/pip.log" 2>&1 || { tail -40 "$scratch/pip.log"; fail "$command"; }
cd /
"$scratch/src/v/bin/python" - "$version" <<'PY'
import os, sys
import quantsuite
assert quantsuite.__version__ == sys.argv[1], quantsuite.__version__
where = os.path.dirname(quantsuite.__file__)
assert "/v/lib/" in where, where
for name in ("_core.pyi", "py.typed", "dask.py"):
    assert os.path.isfile(os.path.join(where, name)), name
import numpy as np
assert quantsuite.joint_histogram(np.zeros(3, np.uint8), np.zeros(3, np.uint8), (0, 1, 1), (0, 1, 1))[0, 0] == 3
PY
echo "installed quantsuite $version into a virtual environment"
