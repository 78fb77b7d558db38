#!/usr/bin/env bash
# The Debian package of a build, unpacked with dpkg-deb -x into a scratch
# folder: its declared dependencies, its files, and every program run from
# there on the demo data.
#   deb_test.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$1
examples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/pack" > "$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/pack/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found ${debs[*]}"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libc6 libpng16-16 libstdc++6 libcairo2 fonts-dejavu-core; do
  [[ ", $depends" == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package"
done

# The description names every program the package holds.
description=$(dpkg-deb -f "$deb" Description)
for program in jointcount stackcount coloc fidaudit seedmap rasterpng; do
  grep -qw -- "$program" <<< "$description" || fail "Description does not name $program"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
# The Python module, when packed, with its stubs, and the one interpreter
# version and NumPy ABI it loads into.
package=$root/usr/lib/python3/dist-packages/quantsuite
if [ -d "$package" ]; then
  for file in __init__.py _version.py _core.pyi py.typed; do
    [ -f "$package/$file" ] || fail "no $file in the Python package"
  done
  [[ "$depends" == *"python3 (>= "* && "$depends" == *"python3 (<< "* ]] || fail "Depends does not name the Python version"
  [ ! -f /usr/share/numpy3/versions ] || [[ "$depends" == *"python3-numpy-abi"* ]] || fail "Depends does not name NumPy's ABI"
fi
bin=$root/usr/bin
for program in jointcount stackcount fidaudit seedmap rasterpng coloc; do
  [ -x "$bin/$program" ] || fail "no usr/bin/$program"
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page $page"
  mandoc -T utf8 "$page" | col -bx | grep "^     $program " > /dev/null || fail "manual page $page does not render"
done

cd "$examples"
expect_first() {  # expect_first LINE COMMAND...: the first line of the output
  local first
  "${@:2}" > "$scratch/out" || fail "$2 failed"
  first=$(head -n 1 "$scratch/out")
  [ "$first" = "$1" ] || fail "$2: first line '$first', expected '$1'"
}
expect_first $'64\t64\t42867' "$bin/jointcount" cells-dna.tif 0 160 64 cells-actin.tif 0 128 64
expect_first $'16\t16\t2732' "$bin/stackcount" stack-nucleus 0 16 16 stack-membrane 0 16 16
expect_first $'3.99471\t-2.60581\t11.9799' "$bin/fidaudit" 0.5 0.5 1 1 1 2 fidaudit-markers.txt
expect_first $'64\t48\t12' "$bin/seedmap" 64 48 seeds.txt boundary.txt
"$bin/coloc" cells-dna.tif cells-actin.tif > "$scratch/coloc.txt" || fail "coloc failed"
[ "$(head -n 1 "$scratch/coloc.txt" | cut -f 1-2)" = $'label\tpixels' ] || fail "coloc: no table"
[ "$(sed -n 2p "$scratch/coloc.txt" | cut -f 1-2)" = $'0\t65536' ] || fail "coloc: no region 0 of 65536 pixels"
"$bin/seedmap" 64 48 seeds.txt boundary.txt | "$bin/rasterpng" --labels --scale 2 - "$scratch/map.png"
[ "$(head -c 8 "$scratch/map.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "rasterpng wrote no PNG"
echo "package $(basename "$deb"): every program runs from the unpacked tree"
