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

echo "seedmap: nearest-seed labels of 12 seeds on a 64 x 48 map, the border set to 0"
"$build/seedmap/seedmap" 64 48 seeds.txt boundary.txt > "$out/seedmap.txt"
show "$out/seedmap.txt"
