#!/usr/bin/env python3
"""seedmap on a 2048 x 2048 map with 100 to 100,000 seeds, beside two ways of
writing the same map's text: printf per value and the fast formatter; then
200,000 seeds on 4096 x 4096 and 2,000 on 2048 x 2048 in layouts that crowd
them, beside a k-d tree.

    seedmap_bench.py BUILD_DIR [counts | layouts]

Without a second argument both tables are printed.  In the first, seeds are
uniform over the map with four decimals, from a fixed random seed.  Times are
processor time (user + system), the best of three runs, so that a busy
machine does not inflate them: the whole run of the seedmap program with
standard output to /dev/null, and from seedmap_bench (a fresh process each
time) the fill alone and the two writers.

The second table puts the same number of seeds on the same map in several
layouts (all from fixed random seeds, written to the last bit):
  uniform      over the map;
  clustered    50 clusters, normal with sigma 3 pixels around centres
               uniform over the map;
  near-dup     all within 1e-7 pixels of one point;
  last-place   one point and its neighbours up to 20 units in the last place
               away along each axis, so many are exact copies.
Each layout's whole run and fill (processor time, best of 3) and their
ratios to the uniform layout of the same count and map, and the wall time of
scipy's cKDTree (built once, the nearest seed of every pixel centre queried
with 2 workers, one run) when scipy is at hand.
"""

import math
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

SIZE = 2048
COUNTS = [100, 1000, 10000, 100000]


def write_seeds(path, n):
    rng = random.Random(n)
    with open(path, "w") as f:
        for k in range(n):
            f.write(f"{rng.uniform(0, SIZE - 1):.4f} {rng.uniform(0, SIZE - 1):.4f} {k}\n")


def child_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def whole_run(program, seeds, size):
    best = float("inf")
    for _ in range(3):
        before = child_seconds()
        with open(os.devnull, "wb") as sink:
            subprocess.run([program, str(size), str(size), seeds], stdout=sink, check=True)
        best = min(best, child_seconds() - before)
    return best * 1000


def write_points(path, points):
    with open(path, "w") as f:
        for k, (x, y) in enumerate(points):
            f.write(f"{x!r} {y!r} {k}\n")


def layout(name, n, size):
    rng = random.Random(f"{name} {n} {size}")
    if name == "uniform":
        return [(rng.uniform(0, size - 1), rng.uniform(0, size - 1)) for _ in range(n)]
    if name == "clustered":
        centres = [(rng.uniform(0, size - 1), rng.uniform(0, size - 1)) for _ in range(50)]
        out = []
        for _ in range(n):
            cx, cy = rng.choice(centres)
            out.append((cx + rng.gauss(0, 3), cy + rng.gauss(0, 3)))
        return out
    px, py = rng.uniform(0, size - 1), rng.uniform(0, size - 1)
    if name == "near-dup":
        out = []
        for _ in range(n):
            r, a = 1e-7 * math.sqrt(rng.random()), rng.uniform(0, 2 * math.pi)
            out.append((px + r * math.cos(a), py + r * math.sin(a)))
        return out
    if name == "last-place":
        def near(v):
            for _ in range(rng.randint(0, 20)):
                v = math.nextafter(v, math.inf if rng.random() < 0.5 else -math.inf)
            return v
        return [(near(px), near(py)) for _ in range(n)]
    raise ValueError(name)


def kdtree_seconds(points, size):
    try:
        import numpy as np
        from scipy.spatial import cKDTree
    except ImportError:
        return None
    start = time.perf_counter()
    tree = cKDTree(np.array(points))
    columns = np.arange(size, dtype=np.float64)
    band = max(1, (1 << 22) // size)
    for r0 in range(0, size, band):
        rows = np.arange(r0, min(size, r0 + band), dtype=np.float64)
        grid = np.stack(np.meshgrid(columns, rows), axis=-1).reshape(-1, 2)
        tree.query(grid, k=1, workers=2)
    return time.perf_counter() - start


def fill_best(bench, seeds, size):
    fill = float("inf")
    for _ in range(3):
        with open(os.devnull, "wb") as sink:
            figures = subprocess.run([bench, seeds, str(size), str(size)], stdout=sink, stderr=subprocess.PIPE,
                                     check=True, text=True).stderr.split()
        fill = min(fill, float(figures[1]))
    return fill


LAYOUTS = [(200000, 4096, ["uniform", "clustered"]), (2000, 2048, ["uniform", "near-dup", "last-place"])]


def layouts(program, bench, tmp):
    print("seeds in several layouts; milliseconds of processor time, best of 3; cKDTree in wall seconds")
    print(f"{'layout':>12} {'seeds':>7} {'map':>5} {'whole run':>10} {'fill':>8} {'run/uniform':>12} "
          f"{'fill/uniform':>13} {'cKDTree s':>10}")
    for n, size, names in LAYOUTS:
        base = None
        for name in names:
            points = layout(name, n, size)
            seeds = os.path.join(tmp, f"{name}{n}.txt")
            write_points(seeds, points)
            program_run = whole_run(program, seeds, size)
            fill = fill_best(bench, seeds, size)
            if base is None:
                base = (program_run, fill)
            kd = kdtree_seconds(points, size)
            kd_text = "-" if kd is None else f"{kd:.1f}"
            print(f"{name:>12} {n:>7} {size:>5} {program_run:>10.1f} {fill:>8.1f} {program_run / base[0]:>12.2f} "
                  f"{fill / base[1]:>13.2f} {kd_text:>10}", flush=True)


def counts(program, bench, tmp):
    print(f"{SIZE} x {SIZE} map, milliseconds of processor time, best of 3")
    print(f"{'seeds':>8} {'whole run':>10} {'fill':>8} {'printf':>8} {'fast':>8} {'run/printf':>11} {'fill/fast':>10}")
    for n in COUNTS:
        seeds = os.path.join(tmp, f"seeds{n}.txt")
        write_seeds(seeds, n)
        run = whole_run(program, seeds, SIZE)
        fill = printf = fast = float("inf")
        for _ in range(3):
            with open(os.devnull, "wb") as sink:
                figures = subprocess.run([bench, seeds, str(SIZE), str(SIZE)], stdout=sink,
                                         stderr=subprocess.PIPE, check=True, text=True).stderr.split()
            fill, printf, fast = (min(a, float(b)) for a, b in zip((fill, printf, fast), figures[1:4]))
        print(f"{n:>8} {run:>10.1f} {fill:>8.1f} {printf:>8.1f} {fast:>8.1f} {run / printf:>11.2f} {fill / fast:>10.2f}",
              flush=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    which = sys.argv[2] if len(sys.argv) > 2 else "all"
    program = os.path.join(build, "seedmap", "seedmap")
    bench = os.path.join(build, "bench", "seedmap_bench")
    with tempfile.TemporaryDirectory() as tmp:
        if which in ("all", "counts"):
            counts(program, bench, tmp)
        if which in ("all", "layouts"):
            layouts(program, bench, tmp)


if __name__ == "__main__":
    main()
