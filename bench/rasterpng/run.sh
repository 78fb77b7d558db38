#!/usr/bin/env bash
# rasterpng on a 4096 x 4096 joint histogram, side by side with jointcount
# writing that histogram and with the awk + ImageMagick recipe (awk to a
# PGM, convert to PNG; skipped when ImageMagick is not installed).
#   bench/rasterpng/run.sh BUILD_DIR [IMAGE_SIZE]
set -euo pipefail
build=$(cd "$1" && pwd)
size=${2:-2048}
work=${BENCH_DIR:-/tmp/qs-bench-rasterpng}
mkdir -p "$work"
label_width=52
source "$(dirname "$0")/../common.sh"
jc=$build/jointcount/jointcount
rp=$build/rasterpng/rasterpng
hist=$work/hist4096.txt
"$jc" "$x" 0 16 4096 "$y" 0 16 4096 > "$hist"
cat "$hist" > /dev/null
# /usr/local/bin may hold something else called convert.
convert=/usr/bin/convert

header "run (4096 x 4096 histogram, $(wc -c < "$hist") bytes)"
report "jointcount writing it (${size} x ${size} images)" "$(best "$jc" "$x" 0 16 4096 "$y" 0 16 4096)"
report "cat of the raster" "$(best cat "$hist")"
report "rasterpng (log, fire colours)" "$(best "$rp" "$hist" "$work/hist.png")"
report "rasterpng --linear --grey" "$(best "$rp" --linear --grey "$hist" "$work/hist-grey.png")"
report "rasterpng --flip (holds the picture)" "$(best "$rp" --flip "$hist" "$work/hist-flip.png")"
report "rasterpng --labels (RGB)" "$(best "$rp" --labels "$hist" "$work/hist-labels.png")"
report "rasterpng from standard input to standard output" "$(best bash -c "\"$rp\" - - < \"$hist\"")"
if [ -x "$convert" ]; then
  recipe='awk '\''NR==1{w=$1;h=$2;m=log($3+1);print "P2",w,h,255;next}{print int(255*log($1+1)/(m>0?m:1))}'\'' "$1" > "$2.pgm" && '"$convert"' "$2.pgm" "$2.png"'
  report "awk to PGM, then ImageMagick convert to PNG" "$(best bash -c "$recipe" recipe "$hist" "$work/recipe")"
else
  echo "awk + ImageMagick recipe: skipped (apt-get install imagemagick)"
fi
ls -l "$work"/hist*.png | awk '{printf "%-52s %8s bytes\n", $NF, $5}'
