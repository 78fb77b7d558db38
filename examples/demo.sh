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

echo "jointcount: nuclei (LZW) against membranes (PackBits), 16 x 16 bins of 256"
"$build/jointcount/jointcount" nuclei-lzw.tif 0 256 16 membrane-packbits.tif 0 256 16 > "$out/jointcount-compressed.txt"
show "$out/jointcount-compressed.txt"
