#!/usr/bin/env bash
# Costes' significance test: coloc --randomize 100 against coloc without
# the test, side by side in one run, on the noisy 16-bit pair with Y
# mirrored (65535 - y) so that the channels correlate positively.
#   bench/coloc_random/run.sh BUILD_DIR [SIZE] [ROUNDS]
# BENCH_PREFIX is put before every timed command (BENCH_PREFIX='chrt -f 10'
# as root runs each at a real-time priority on a machine shared with other
# work).
set -euo pipefail
build=$(cd "$1" && pwd)
size=${2:-8192}
rounds=${3:-100}
work=${BENCH_DIR:-/tmp/qs-bench-coloc-random}
mkdir -p "$work"
source "$(dirname "$0")/../common.sh"
mirrored=$work/ym$size.tif
[ -f "$mirrored" ] || "$build/bench/make_noisy_tiff" "$mirrored" "$size" "$size" 16 2 mirror
coloc=$build/coloc/coloc
prefix=${BENCH_PREFIX:-}
cat "$x" "$mirrored" > /dev/null

label_width=52
header "coloc (${size} x ${size}, 16-bit, Y mirrored)"
plain=$(best $prefix "$coloc" "$x" "$mirrored")
report "coloc" "$plain"
tested=$(best $prefix "$coloc" --randomize "$rounds" "$x" "$mirrored")
report "coloc --randomize $rounds (3 x 3 blocks)" "$tested"
pictured=$(best $prefix "$coloc" --plot "$work/plot.png" "$x" "$mirrored")
report "coloc --plot" "$pictured"
drawn=$(best $prefix "$coloc" --plot "$work/plot.svg" "$x" "$mirrored")
report "coloc --plot (SVG)" "$drawn"
paged=$(best $prefix "$coloc" --randomize "$rounds" --report "$work/report.html" "$x" "$mirrored")
report "coloc --randomize $rounds --report" "$paged"
read -r a _ <<< "$plain"
read -r b _ <<< "$tested"
printf "%-${label_width}s %8.2f   (target: at most 10)\n" "ratio, --randomize $rounds to none" "$(awk -v a="$a" -v b="$b" 'BEGIN{print b/a}')"
read -r c _ <<< "$pictured"
read -r d _ <<< "$paged"
printf "%-${label_width}s %8.2f\n" "ratio, --plot to none" "$(awk -v a="$a" -v c="$c" 'BEGIN{print c/a}')"
printf "%-${label_width}s %8.2f\n" "ratio, --report to --randomize alone" "$(awk -v b="$b" -v d="$d" 'BEGIN{print d/b}')"
