"""coloc on other sample kinds against the 16-bit coloc, side by side.

The same image in each kind (uint16; int16 less an offset; float32 divided
by 8), so that every run has the same number of distinct value pairs; each
timed as the best of a few runs on the cores given (2 by default), and
printed as seconds and as a ratio to quantsuite's 16-bit coloc.

    PYTHONPATH=build/release/python python3 bench/coloc/kinds_run.py [side] [cores]
"""

import os
import sys
import time

import numpy as np

from quantsuite import _core


def best(f, *args, rounds=3, **kwargs):
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        f(*args, **kwargs)
        seconds.append(time.perf_counter() - start)
    return min(seconds)


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
    cores = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
    rng = np.random.default_rng(0)
    x = rng.integers(0, 4096, (side, side)).astype(np.uint16)
    y = (x // 2 + rng.integers(0, 2000, x.shape)).astype(np.uint16)
    pairs = len(np.unique(x.astype(np.uint32) << 16 | y))
    base = best(_core._coloc, x, y)
    print(f"{side}x{side}, {pairs} distinct pairs, {cores} cores")
    print(f"uint16 _coloc        {base:.3f} s")
    for name, a, b in (("uint16", x, y), ("int16", (x.astype(np.int32) - 1000).astype(np.int16),
                                           (y.astype(np.int32) - 1000).astype(np.int16)),
                       ("float32", x.astype(np.float32) / 8, y.astype(np.float32) / 8)):
        s = best(_core._coloc_kinds, a, b, threads=cores)
        print(f"{name:8} _coloc_kinds {s:.3f} s  {s / base:.2f}x")


if __name__ == "__main__":
    main()
