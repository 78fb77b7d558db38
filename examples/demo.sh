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

picture() {  # picture RASTER.txt OPTIONS...: a PNG of the raster beside it
  local png=${1%.txt}.png
  "$build/rasterpng/rasterpng" "${@:2}" "$1" "$png"
  echo "  -> $png (rasterpng ${*:2})"
}

echo "jointcount: joint histogram of the DNA and actin channels of a synthetic cell picture"
echo "  (X: DNA, 64 bins of 160 from 0; Y: actin, 64 bins of 128 from 0)"
"$build/jointcount/jointcount" cells-dna.tif 0 160 64 cells-actin.tif 0 128 64 > "$out/jointcount.txt"
show "$out/jointcount.txt"
picture "$out/jointcount.txt" --flip --scale 4

echo
echo "jointcount: nuclei (LZW) against membranes (PackBits), 16 x 16 bins of 256"
"$build/jointcount/jointcount" nuclei-lzw.tif 0 256 16 membrane-packbits.tif 0 256 16 > "$out/jointcount-compressed.txt"
show "$out/jointcount-compressed.txt"
picture "$out/jointcount-compressed.txt" --flip --scale 16

echo
echo "fidaudit: 12 beads located in a confocal stack (0.5 x 0.5 x 1 um voxels) and a widefield stack (1 x 1 x 2 um)"
"$build/fidaudit/fidaudit" 0.5 0.5 1 1 1 2 fidaudit-markers.txt "$out/fidaudit-residuals.txt" > "$out/fidaudit.txt"
show "$out/fidaudit.txt" 6
show "$out/fidaudit-residuals.txt"

echo
echo "stackcount: joint histogram of two series of five slices, nucleus stain against membrane stain (16 x 16 bins)"
"$build/stackcount/stackcount" stack-nucleus 0 16 16 stack-membrane 0 16 16 > "$out/stackcount.txt"
show "$out/stackcount.txt"
picture "$out/stackcount.txt" --flip --scale 16

echo
echo "seedmap: nearest-seed labels of 12 seeds on a 64 x 48 map, the border set to 0"
"$build/seedmap/seedmap" 64 48 seeds.txt boundary.txt > "$out/seedmap.txt"
show "$out/seedmap.txt"
picture "$out/seedmap.txt" --labels --scale 4

echo
echo "coloc: colocalisation of the DNA and actin channels, the whole picture, then per nearest-seed cell"
"$build/coloc/coloc" cells-dna.tif cells-actin.tif > "$out/coloc.txt"
cut -f 1-5,14-17 "$out/coloc.txt" | sed 's/^/     /'
"$build/seedmap/seedmap" 256 256 cells-seeds.txt > "$out/coloc-cells.txt"
"$build/coloc/coloc" --labels "$out/coloc-cells.txt" cells-dna.tif cells-actin.tif > "$out/coloc-per-cell.txt"
show "$out/coloc-per-cell.txt" 4

echo
echo "coloc: Costes' significance test (100 rounds of 3 x 3 block permutations) and the scatter picture, DNA against actin"
"$build/coloc/coloc" --randomize 100 --plot "$out/coloc.png" cells-dna.tif cells-actin.tif > "$out/coloc-random.txt"
show "$out/coloc-random.txt" 2
echo "  -> $out/coloc.png (coloc --plot)"

echo
echo "coloc: two named channels of one OME-TIFF file (every Z plane), with a report to open in a browser"
"$build/coloc/coloc" --channels nucleus,membrane --report "$out/coloc-channels.html" stack-channels.ome.tif \
  > "$out/coloc-channels.txt"
cut -f 1-5 "$out/coloc-channels.txt" | sed 's/^/     /'
echo "  -> $out/coloc-channels.html (coloc --report)"

echo
echo "coloc --batch: two image sets of a manifest in one table, Otsu's threshold for DNA and 15% of the maximum for actin"
printf 'image\tcondition\tx\ty\tlabels\nfov1\tcells\tcells-dna.tif\tcells-actin.tif\t%s\nfov2\twhole\tcells-dna.tif\tcells-actin.tif\t\n' \
  "$out/coloc-cells.txt" > "$out/sets.tsv"
# The manifest's paths are relative to its folder: the examples are copied there.
cp cells-dna.tif cells-actin.tif "$out/"
"$build/coloc/coloc" --batch "$out/sets.tsv" --thresholds otsu,15% > "$out/coloc-batch.txt"
cut -f 1-4,10-11,18-19 "$out/coloc-batch.txt" | sed -n '1,3p;$p' | sed 's/^/     /'
