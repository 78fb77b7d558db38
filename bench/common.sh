# Shared by the shell benchmarks; sourced after build, size and work are set.

# The deterministic noisy 16-bit pair of size x size in $work, as $x and $y.
x=$work/x$size.tif
y=$work/y$size.tif
[ -f "$x" ] || "$build/bench/make_noisy_tiff" "$x" "$size" "$size" 16 1
[ -f "$y" ] || "$build/bench/make_noisy_tiff" "$y" "$size" "$size" 16 2

best() {  # best wall time of 3 runs, and peak RSS of the last, of a command
  local t best=999999 rss
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
    read -r t rss < "$work/time"
    best=$(awk -v a="$t" -v b="$best" 'BEGIN{print (a<b)?a:b}')
  done
  echo "$best $rss"
}

# header TITLE: the table's first line; label_width sets the label column.
header() { printf "%-${label_width:-44}s %8s %10s\n" "$1" "seconds" "peak MiB"; }

# report LABEL "SECONDS KB": one line of a table, peak memory in MiB.
report() { read -r t rss <<< "$2"; printf "%-${label_width:-44}s %8s %10.0f\n" "$1" "$t" "$(awk -v k="$rss" 'BEGIN{print k/1024}')"; }
