#!/usr/bin/env bash
# Rebuilds the two compressed sample images of the demo: a synthetic field
# of cell nuclei and the membrane stain around them, 128 x 128, 12-bit data
# in 16-bit samples.  The nuclei are stored LZW-compressed with the
# horizontal predictor, the membranes PackBits-compressed, both by
# libtiff's tiffcp from originals written by the test-side TIFF writer.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import math, random, sys
sys.path.insert(0, "../tests/tools")
import tiffgen
rnd = random.Random(7)
w = h = 128
cells = [(rnd.uniform(10, 118), rnd.uniform(10, 118), rnd.uniform(7, 12)) for _ in range(14)]
nuclei, membrane = [], []
for y in range(h):
    for x in range(w):
        d = min(math.hypot(x - cx, y - cy) / r for cx, cy, r in cells)
        inside = max(0.0, 1 - d * d)
        ring = math.exp(-((d - 1.6) / 0.25) ** 2)
        nuclei.append(min(4095, int(300 + 3200 * inside + rnd.gauss(0, 60))))
        membrane.append(min(4095, max(0, int(250 + 2600 * ring + rnd.gauss(0, 80)))))
tiffgen.write(sys.argv[1] + "/nuclei.tif", tiffgen.image(w, h, nuclei, bits=16))
tiffgen.write(sys.argv[1] + "/membrane.tif", tiffgen.image(w, h, membrane, bits=16))
PY
tiffcp -c lzw:2 -r 16 "$tmp/nuclei.tif" nuclei-lzw.tif
tiffcp -c packbits -r 16 "$tmp/membrane.tif" membrane-packbits.tif
