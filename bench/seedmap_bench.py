#!/usr/bin/env python3
"""seedmap on a 2048 x 2048 map with 100 to 100,000 seeds, beside two ways of
writing the same map's text: printf per value and the fast formatter.

    seedmap_bench.py BUILD_DIR

Seeds are uniform over the map with four decimals, from a fixed random seed.
Times are processor time (user + system), the best of three runs, so that a
busy machine does not inflate them: the whole run of the seedmap program
with standard output to /dev/null, and from seedmap_bench (a fresh process
each time) the fill alone and the two writers.
"""

import os
import random
import resource
import subprocess
import sys
import tempfile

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


def whole_run(program, seeds):
    best = float("inf")
    for _ in range(3):
        before = child_seconds()
        with open(os.devnull, "wb") as sink:
            subprocess.run([program, str(SIZE), str(SIZE), seeds], stdout=sink, check=True)
        best = min(best, child_seconds() - before)
    return best * 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    program = os.path.join(build, "seedmap", "seedmap")
    bench = os.path.join(build, "bench", "seedmap_bench")
    print(f"{SIZE} x {SIZE} map, milliseconds of processor time, best of 3")
    print(f"{'seeds':>8} {'whole run':>10} {'fill':>8} {'printf':>8} {'fast':>8} {'run/printf':>11} {'fill/fast':>10}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in COUNTS:
            seeds = os.path.join(tmp, f"seeds{n}.txt")
            write_seeds(seeds, n)
            run = whole_run(program, seeds)
            fill = printf = fast = float("inf")
            for _ in range(3):
                with open(os.devnull, "wb") as sink:
                    figures = subprocess.run([bench, seeds, str(SIZE), str(SIZE)], stdout=sink,
                                             stderr=subprocess.PIPE, check=True, text=True).stderr.split()
                fill, printf, fast = (min(a, float(b)) for a, b in zip((fill, printf, fast), figures[1:4]))
            print(f"{n:>8} {run:>10.1f} {fill:>8.1f} {printf:>8.1f} {fast:>8.1f} {run / printf:>11.2f} {fill / fast:>10.2f}")


if __name__ == "__main__":
    main()
