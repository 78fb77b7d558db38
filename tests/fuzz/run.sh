#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes one for a while.
#   tests/fuzz/run.sh TARGET SECONDS [JOBS]
# TARGET: tiff_reader_fuzz (or another target under tests/fuzz).  The corpus
# grows in build/fuzz/corpus-TARGET; crashes land in build/fuzz/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=$1 seconds=$2 jobs=${3:-1}
cd "$root"
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz --target "$target"
corpus=build/fuzz/corpus-$target
mkdir -p "$corpus" build/fuzz/artifacts
seeds=build/fuzz/seeds-$target
case $target in
  tiff_reader_fuzz | tiff_reader_mapped_fuzz) python3 tests/fuzz/make_seeds.py "$seeds" ;;
  *) mkdir -p "$seeds"; cp tests/fuzz/seeds/${target%_fuzz}/* "$seeds"/ 2>/dev/null || true ;;
esac
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
cd build/fuzz  # libFuzzer writes its worker logs into the working directory
"tests/fuzz/$target" "corpus-$target" "seeds-$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=4096 -close_fd_mask=3 "${parallel[@]}" -artifact_prefix=artifacts/ -print_final_stats=1
