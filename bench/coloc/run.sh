#!/usr/bin/env bash
# coloc on the 16-bit noisy pair (Y mirrored, as 65535 - y, and as is),
# side by side with jointcount at 256 x 256 bins and with NumPy/SciPy
# computing the same measures; then 10,000 regions; then
# quantsuite.dask.coloc on 100 slice pairs of 1024 x 1024 against coloc on
# the same directories; then where coloc's time goes.
#   bench/coloc/run.sh BUILD_DIR [SIZE]
# BUILD_DIR is a release build with QS_BENCH=ON and the Python package;
# the NumPy reference needs python3-scipy.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
size=${2:-8192}
work=${BENCH_DIR:-/tmp/qs-bench-coloc}
mkdir -p "$work"
source "$here/../common.sh"
ym=$work/ym$size.tif
[ -f "$ym" ] || "$build/bench/make_noisy_tiff" "$ym" "$size" "$size" 16 2 mirror
grid=$work/grid$size.tif
[ -f "$grid" ] || /usr/bin/python3 "$here/grid_labels.py" "$grid" "$size" 100
export PYTHONPATH=$build/python
coloc=$build/coloc/coloc
cat "$x" "$y" "$ym" "$grid" > /dev/null

label_width=52
header "run (${size} x ${size}, 16-bit)"
report "jointcount, 256 x 256 bins" "$(best "$build/jointcount/jointcount" "$x" 0 256 256 "$ym" 0 256 256)"
report "coloc, Y mirrored (Costes undefined)" "$(best "$coloc" "$x" "$ym")"
report "coloc, Y as is (Costes' walk runs)" "$(best "$coloc" "$x" "$y")"
report "coloc, Y as is, 10,000 regions" "$(best "$coloc" --labels "$grid" "$x" "$y")"
/usr/bin/time -f "%e %M" -o "$work/time" /usr/bin/python3 "$here/numpy_reference.py" "$x" "$y" > "$work/numpy.txt"
report "NumPy and SciPy, Y as is (one run)" "$(cat "$work/time")"

echo
echo "coloc's stages, Y as is:"
"$build/bench/coloc_stages" "$x" "$y"
echo "coloc's stages, Y as is, 10,000 regions:"
"$build/bench/coloc_stages" "$x" "$y" 100 | tail -n +2
echo "NumPy and SciPy's stages:"
cat "$work/numpy.txt"

echo
sx=$work/slices-x
sy=$work/slices-y
mkdir -p "$sx" "$sy"
for k in $(seq -w 0 99); do
  [ -f "$sx/s$k.tif" ] || "$build/bench/make_noisy_tiff" "$sx/s$k.tif" 1024 1024 16 "1$k"
  [ -f "$sy/s$k.tif" ] || "$build/bench/make_noisy_tiff" "$sy/s$k.tif" 1024 1024 16 "2$k"
done
cat "$sx"/* "$sy"/* > /dev/null
header "100 slice pairs of 1024 x 1024"
report "coloc on the two directories" "$(best "$coloc" "$sx" "$sy")"
read -r seconds same < <(/usr/bin/python3 "$here/dask_run.py" "$sx" "$sy" "$coloc")
report "quantsuite.dask.coloc, 2-worker LocalCluster ($same)" "$seconds 0"
