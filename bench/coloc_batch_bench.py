#!/usr/bin/env python3
"""coloc --batch against a shell loop of single runs and against a NumPy +
SciPy script of per-object measures.

    coloc_batch_bench.py COLOC [--sets N] [--size S] [--cells C] [--cpus LIST] [--workdir DIR] [--no-numpy]

Writes N sets (default 20) of S x S uint16 pairs (default 512; the issue's
scale is --sets 1000 --size 2048) with a label image of about C cells
(default 100, nearest-seed regions) into WORKDIR (default
/tmp/coloc_batch_bench), reads them once so that every run finds them in the
page cache, then prints the wall time and peak resident memory of:

  batch   coloc --batch sets.tsv > /dev/null
  loop    sh -c 'for each set: coloc --labels L X Y > /dev/null'
  numpy   per label, with NumPy and SciPy: means, Pearson's r, Spearman's
          rho, Kendall's tau-b, Manders' M1 and M2, overlap, k1, k2 (no
          Costes search: only what those libraries compute directly)

and the ratios loop / batch and numpy / batch.  --cpus runs everything under
`taskset -c LIST` (for example 0,1 for two cores).  Peak memory is
/usr/bin/time's maximum resident set size of the process tree's largest
process.
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

NUMPY_SCRIPT = r'''
import sys
import numpy as np
import tifffile
from scipy import ndimage, stats

def measures(x, y):
    x = x.astype(np.float64); y = y.astype(np.float64)
    sx, sy = x.sum(), y.sum()
    sxy, sxx, syy = (x * y).sum(), (x * x).sum(), (y * y).sum()
    n = x.size
    return (n, sx / n, sy / n, np.corrcoef(x, y)[0, 1], stats.spearmanr(x, y)[0], stats.kendalltau(x, y)[0],
            x[y > 0].sum() / sx, y[x > 0].sum() / sy, sxy / np.sqrt(sxx * syy), sxy / sxx, sxy / syy)

rows = 0
for line in open(sys.argv[1]).read().splitlines()[1:]:
    image, x, y, labels = line.split("\t")
    x, y, labels = (tifffile.imread(p) for p in (x, y, labels))
    order = np.argsort(labels, axis=None, kind="stable")
    flat = labels.ravel()[order]
    bounds = np.flatnonzero(np.diff(flat)) + 1
    starts = np.concatenate([[0], bounds]); ends = np.concatenate([bounds, [flat.size]])
    xs, ys = x.ravel()[order], y.ravel()[order]
    for s, e in zip(starts, ends):
        if flat[s] != 0:
            measures(xs[s:e], ys[s:e]); rows += 1
print(rows)
'''


def write_sets(root, sets, size, cells):
    import tifffile
    done = os.path.join(root, f"done-{sets}-{size}-{cells}")
    manifest = os.path.join(root, f"sets-{sets}-{size}-{cells}.tsv")
    if os.path.exists(done):
        return manifest
    os.makedirs(root, exist_ok=True)
    rng = np.random.default_rng(1)
    lines = ["image\tx\ty\tlabels"]
    # A few distinct sets, cycled, so that writing 1000 of 2048^2 stays quick.
    distinct = min(sets, 8)
    for k in range(distinct):
        seeds = rng.uniform(0, size, (cells, 2))
        yy, xx = np.mgrid[0:size, 0:size]
        # Nearest-seed regions, strip by strip to bound the memory.
        labels = np.empty((size, size), np.uint16)
        for r in range(0, size, 64):
            d = ((yy[r:r + 64, :, None] - seeds[:, 1]) ** 2 + (xx[r:r + 64, :, None] - seeds[:, 0]) ** 2)
            labels[r:r + 64] = np.argmin(d, axis=2) + 1
        x = rng.integers(100, 4000, (size, size), dtype=np.uint16)
        y = np.clip(x // 2 + rng.integers(0, 2000, (size, size)), 0, 65535).astype(np.uint16)
        for name, data in (("x", x), ("y", y), ("l", labels)):
            tifffile.imwrite(os.path.join(root, f"{name}{k}-{size}-{cells}.tif"), data)
    for n in range(sets):
        k = n % distinct
        lines.append(f"fov{n}\tx{k}-{size}-{cells}.tif\ty{k}-{size}-{cells}.tif\tl{k}-{size}-{cells}.tif")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    open(done, "w").close()
    return manifest


def timed(argv, cpus, cwd):
    prefix = ["taskset", "-c", cpus] if cpus else []
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *prefix, *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, cwd=cwd)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv} failed: {proc.stderr}")
    return elapsed, int(proc.stderr.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("coloc")
    parser.add_argument("--sets", type=int, default=20)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--cells", type=int, default=100)
    parser.add_argument("--cpus", default=None)
    parser.add_argument("--workdir", default="/tmp/coloc_batch_bench")
    parser.add_argument("--no-numpy", action="store_true")
    a = parser.parse_args()
    coloc = os.path.abspath(a.coloc)
    manifest = write_sets(a.workdir, a.sets, a.size, a.cells)
    for name in os.listdir(a.workdir):  # into the page cache
        with open(os.path.join(a.workdir, name), "rb") as f:
            while f.read(1 << 24):
                pass
    sets = [line.split("\t") for line in open(manifest).read().splitlines()[1:]]
    loop = "; ".join(f"{coloc} --labels {l} {x} {y} > /dev/null" for _, x, y, l in sets)
    results = {"batch": timed([coloc, "--batch", manifest], a.cpus, a.workdir),
               "loop": timed(["sh", "-c", loop], a.cpus, a.workdir)}
    if not a.no_numpy:
        results["numpy"] = timed([sys.executable, "-c", NUMPY_SCRIPT, manifest], a.cpus, a.workdir)
    print(f"{a.sets} sets of {a.size} x {a.size} uint16, about {a.cells} cells each, cpus {a.cpus or 'all'}")
    print("run\tseconds\tpeak_MiB\tratio_to_batch")
    for name, (seconds, kib) in results.items():
        print(f"{name}\t{seconds:.2f}\t{kib / 1024:.1f}\t{seconds / results['batch'][0]:.2f}")


if __name__ == "__main__":
    main()
