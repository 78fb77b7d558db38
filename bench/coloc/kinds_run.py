"""coloc on other sample kinds against 16-bit coloc, side by side.

The same image in each kind, so that every run has the same size and the
same number of distinct value pairs: uint16; int16, the uint16 values less
an offset (some below 0); float32, the uint16 values divided by 8 (reals
with fractions, some below 0 after the same offset); float64 likewise;
uint32 and int32 the int16 values widened.  Each is timed through
quantsuite.coloc, the best of 7 runs taken in turn, on the cores given (2 by
default), and printed as seconds, peak memory growth and the ratio to the
uint16 time.  With a round count, the same with the significance test.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/coloc/kinds_run.py [side] [cores] [rounds]
"""

import os
import resource
import sys
import time

import numpy as np


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
    cores = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    test_rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    # Before the package starts its threads: they take the cores given.
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
    import quantsuite as qs

    rng = np.random.default_rng(0)
    x = rng.integers(0, 4096, (side, side)).astype(np.uint16)
    y = (x // 2 + rng.integers(0, 2000, x.shape)).astype(np.uint16)
    pairs = len(np.unique(x.astype(np.uint32) << 16 | y))
    signed_x = (x.astype(np.int32) - 1000).astype(np.int16)
    signed_y = (y.astype(np.int32) - 1000).astype(np.int16)
    kinds = [("uint16", x, y), ("int16", signed_x, signed_y),
             ("float32", signed_x.astype(np.float32) / 8, signed_y.astype(np.float32) / 8),
             ("float64", signed_x.astype(np.float64) / 8, signed_y.astype(np.float64) / 8),
             ("uint32", x.astype(np.uint32), y.astype(np.uint32)),
             ("int32", signed_x.astype(np.int32), signed_y.astype(np.int32))]
    print(f"{side}x{side}, {pairs} distinct pairs, {cores} cores" +
          (f", test of {test_rounds} rounds" if test_rounds else ""))
    # The kinds timed in turn, round after round, each its best: a load that
    # comes and goes on a shared machine weighs on all of them alike.
    seconds = {name: [] for name, _, _ in kinds}
    grown = {}
    for _ in range(7):
        for name, a, b in kinds:
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            start = time.perf_counter()
            qs.coloc(a, b, randomize=test_rounds)
            seconds[name].append(time.perf_counter() - start)
            grown[name] = max(grown.get(name, 0), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
    base = min(seconds["uint16"])
    for name, _, _ in kinds:
        s = min(seconds[name])
        print(f"{name:8} {s:7.3f} s  {s / base:5.2f}x  peak grew {grown[name] / 1024:6.1f} MB")
    # Beyond 65536 distinct values, over many binades (uniform noise added
    # below 0.5): the values sorted as they are and summed in any width,
    # against the 16-bit data it was made from; one run each.
    wide_x = rng.integers(0, 65536, (side, side)).astype(np.uint16)
    wide_y = (wide_x // 2 + rng.integers(0, 30000, x.shape)).astype(np.uint16)
    noisy_x = wide_x.astype(np.float32) + rng.random(x.shape, dtype=np.float32) * 0.5
    noisy_y = wide_y.astype(np.float32) + rng.random(x.shape, dtype=np.float32) * 0.5
    start = time.perf_counter()
    qs.coloc(wide_x, wide_y, randomize=test_rounds)
    wide = time.perf_counter() - start
    start = time.perf_counter()
    qs.coloc(noisy_x, noisy_y, randomize=test_rounds)
    noisy = time.perf_counter() - start
    print(f"uint16 of {len(np.unique(wide_x))} values {wide:.3f} s; float32 of {len(np.unique(noisy_x))} values "
          f"{noisy:.3f} s  {noisy / wide:5.1f}x")


if __name__ == "__main__":
    main()
