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

echo "jointcount: joint histogram of the DNA and actin channels of a synthetic cell picture"
echo "  (X: DNA, 64 bins of 160 from 0; Y: actin, 64 bins of 128 from 0)"
"$build/jointcount/jointcount" cells-dna.tif 0 160 64 cells-actin.tif 0 128 64 > "$out/jointcount.txt"
show "$out/jointcount.txt"
