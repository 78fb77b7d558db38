#!/usr/bin/env bash
# cmake --install puts the package where the interpreter it was built for
# finds it: for prefix /usr and for /usr/local, installed into a scratch
# DESTDIR, the package must land in a folder of that interpreter's sys.path
# (as seen under the DESTDIR), and import from there.
#   install_prefix.sh BUILD_DIR PYTHON
set -euo pipefail
build=$1
python=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for prefix in /usr /usr/local; do
  DESTDIR=$scratch/root cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install --prefix $prefix"; }
  found=
  for folder in $("$python" -c 'import sys; print("\n".join(p for p in sys.path if p))'); do
    case $folder in "$prefix"/lib/*) ;; *) continue ;; esac
    [ "$prefix" = /usr ] && case $folder in /usr/local/*) continue ;; esac
    if [ -f "$scratch/root$folder/quantsuite/__init__.py" ]; then found=$scratch/root$folder; fi
  done
  [ -n "$found" ] || fail "prefix $prefix: the package is in no folder of $python's sys.path: $(cd "$scratch/root" && find . -name __init__.py -path '*quantsuite*')"
  (cd / && PYTHONPATH=$found "$python" -c 'import quantsuite, quantsuite.dask, sys; assert quantsuite.__file__.startswith(sys.argv[1]), quantsuite.__file__' "$found") ||
    fail "prefix $prefix: the installed package does not import"
  echo "prefix $prefix: quantsuite in ${found#"$scratch/root"}"
  rm -rf "$scratch/root"
done
