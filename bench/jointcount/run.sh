#!/usr/bin/env bash
# jointcount on two 8192 x 8192 16-bit uncompressed images in page cache,
# side by side with cat of both files and with reading both files and
# writing the histogram (bench/read_and_write), the reference for the ratio.
#   bench/jointcount/run.sh BUILD_DIR [SIZE] [ROUNDS]
# Every round runs each command once, in turn, so that a busy machine
# disturbs them alike; each figure is the best of the rounds (default 7).
# BENCH_PREFIX is put before every timed command: on a machine shared with
# other work, BENCH_PREFIX='chrt -f 10' (as root) runs each one at a
# real-time priority, as if the machine were idle.
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
size=${2:-8192}
rounds=${3:-7}
work=${BENCH_DIR:-/tmp/qs-bench-jointcount}
mkdir -p "$work"
label_width=48
source "$(dirname "$0")/../common.sh"
jc=$build/jointcount/jointcount
small=$examples/cells-dna.tif
cat "$x" "$y" > /dev/null

labels=("cat both files > /dev/null"
  "reading both and writing 256 x 256 (reference)"
  "jointcount, 256 x 256 bins"
  "jointcount, 4096 x 4096 bins"
  "jointcount, 4096 x 4096 bins, 256 x 256 images")
prefix=${BENCH_PREFIX:-}
run() {
  case $1 in
    0) $prefix cat "$x" "$y" ;;
    1) $prefix "$build/bench/read_and_write" 256 256 "$x" "$y" ;;
    2) $prefix "$jc" "$x" 0 256 256 "$y" 0 256 256 ;;
    3) $prefix "$jc" "$x" 0 16 4096 "$y" 0 16 4096 ;;
    4) $prefix "$jc" "$small" 0 16 4096 "$small" 0 16 4096 ;;
  esac > /dev/null
}
bests=()
for i in "${!labels[@]}"; do bests[i]=999999; done
for _ in $(seq "$rounds"); do
  for i in "${!labels[@]}"; do
    start=$EPOCHREALTIME
    run "$i"
    end=$EPOCHREALTIME
    bests[i]=$(awk -v s="$start" -v e="$end" -v b="${bests[i]}" 'BEGIN{t=e-s; print (t<b)?t:b}')
  done
done

header "run (${size} x ${size}, 16-bit, best of $rounds)"
for i in "${!labels[@]}"; do
  # Peak memory from one more run under /usr/bin/time.
  /usr/bin/time -f "%M" -o "$work/time" bash -c "$(declare -f run); x='$x' y='$y' jc='$jc' build='$build' small='$small' prefix='$prefix' run $i"
  report "${labels[i]}" "$(printf '%.3f %s' "${bests[i]}" "$(cat "$work/time")")"
done
awk -v j="${bests[2]}" -v r="${bests[1]}" \
  'BEGIN{printf "jointcount 256 x 256 / reference: %.2f (goal at most 2.0)\n", j/r}'
