#!/usr/bin/env bash
# The demo: every program of the suite on the bundled sample data.
# Usage: demo.sh BUILD_DIR   (run from the examples folder)
set -euo pipefail
build=$1
out=$build/demo
mkdir -p "$out"

show() {  # the first lines of a result, and where the whole of it went
  echo "  -> $1 ($(wc -l < "$1") lines):"
  head -n "${2:-3}" "$1" | sed 's/^/     /'
}

echo "jointcount: joint histogram of the two channels of a synthetic cell picture (64 x 64 bins)"
"$build/jointcount/jointcount" cells-dna.tif 0 1024 64 cells-actin.tif 0 1024 64 > "$out/jointcount.txt"
show "$out/jointcount.txt"

echo "stackcount: joint histogram of two series of five slices, nucleus stain against membrane stain (16 x 16 bins)"
"$build/stackcount/stackcount" stack-nucleus 0 16 16 stack-membrane 0 16 16 > "$out/stackcount.txt"
show "$out/stackcount.txt"
