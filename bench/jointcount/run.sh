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
source "$(dirname "$0")/../common.sh"
jc=$build/jointcount/jointcount
cat "$x" "$y" > /dev/null

header "run (${size} x ${size}, 16-bit)"
report "cat both files > /dev/null" "$(best cat "$x" "$y")"
report "jointcount, 256 x 256 bins" "$(best "$jc" "$x" 0 256 256 "$y" 0 256 256)"
report "jointcount, 4096 x 4096 bins" "$(best "$jc" "$x" 0 16 4096 "$y" 0 16 4096)"
small=$examples/cells-dna.tif
report "jointcount, 4096 x 4096 bins, 256 x 256 images" "$(best "$jc" "$small" 0 16 4096 "$small" 0 16 4096)"
