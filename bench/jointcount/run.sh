#!/usr/bin/env bash
# jointcount on two 8192 x 8192 16-bit uncompressed images in page cache,
# side by side with cat of both files.
#   bench/jointcount/run.sh BUILD_DIR [SIZE]
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
size=${2:-8192}
work=${BENCH_DIR:-/tmp/qs-bench-jointcount}
mkdir -p "$work"
x=$work/x$size.tif
y=$work/y$size.tif
[ -f "$x" ] || "$build/bench/make_noisy_tiff" "$x" "$size" "$size" 16 1
[ -f "$y" ] || "$build/bench/make_noisy_tiff" "$y" "$size" "$size" 16 2
jc=$build/jointcount/jointcount
cat "$x" "$y" > /dev/null

best() {  # best wall time of 3 runs, and peak RSS of the last, of a command
  local t best=999999 rss
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
    read -r t rss < "$work/time"
    best=$(awk -v a="$t" -v b="$best" 'BEGIN{print (a<b)?a:b}')
  done
  echo "$best $rss"
}

printf '%-44s %8s %10s\n' "run (${size} x ${size}, 16-bit)" "seconds" "peak MiB"
report() { read -r t rss <<< "$2"; printf '%-44s %8s %10.0f\n' "$1" "$t" "$(awk -v k="$rss" 'BEGIN{print k/1024}')"; }
report "cat both files > /dev/null" "$(best cat "$x" "$y")"
report "jointcount, 256 x 256 bins" "$(best "$jc" "$x" 0 256 256 "$y" 0 256 256)"
report "jointcount, 4096 x 4096 bins" "$(best "$jc" "$x" 0 16 4096 "$y" 0 16 4096)"
small=$examples/cells-dna.tif
report "jointcount, 4096 x 4096 bins, 256 x 256 images" "$(best "$jc" "$small" 0 16 4096 "$small" 0 16 4096)"
