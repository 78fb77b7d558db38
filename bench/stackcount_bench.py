#!/usr/bin/env python3
"""stackcount against cat: two series of 1024 x 1024 16-bit slices.

    stackcount_bench.py STACKCOUNT [WORKDIR] [PAIRS ...]

Writes the series once into WORKDIR (default /tmp/stackcount_bench; 4 MiB
per slice pair), reads them once so that both programs find them in the page
cache, then prints, for each number of slice pairs, the best of three wall
times of `cat` of both series and of stackcount, and stackcount's peak
resident memory beside the size of its frames (two pairs) and histogram.
"""

import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import tiffgen  # noqa: E402

SIZE = 1024
DISTINCT = 16          # distinct slice contents, cycled
BINS = 256             # per axis: base 0, step 256


def slice_bytes(seed):
    """A 12-bit 1024 x 1024 image of noise, little-endian, as one strip."""
    data = bytearray(random.Random(seed).randbytes(2 * SIZE * SIZE))
    data[1::2] = bytes(b & 0x0F for b in data[1::2])
    return tiffgen.image(SIZE, SIZE, bits=16, rows_per_strip=16,
                         strips=[bytes(data[s:s + 2 * SIZE * 16]) for s in range(0, len(data), 2 * SIZE * 16)])


def make_series(root, pairs):
    done = os.path.join(root, f"done{pairs}")
    dirs = [os.path.join(root, f"{side}{pairs}") for side in "xy"]
    if os.path.exists(done):
        return dirs
    images = [slice_bytes(k) for k in range(DISTINCT)]
    for side, d in enumerate(dirs):
        os.makedirs(d, exist_ok=True)
        for n in range(pairs):
            tiffgen.write(os.path.join(d, f"s{n:04d}.tif"), images[(n + side * 5) % DISTINCT])
    open(done, "w").close()
    return dirs


def run(argv):
    """Wall time and peak resident memory (KiB) of one run, the memory as
    /usr/bin/time reports it (a child of this script would count the
    script's own memory from before its exec)."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: {proc.stderr}")
    return elapsed, int(proc.stderr.split()[-1])


def best(argv, times=3):
    runs = [run(argv) for _ in range(times)]
    return min(t for t, _ in runs), max(m for _, m in runs)


def main():
    program = os.path.abspath(sys.argv[1])
    root = sys.argv[2] if len(sys.argv) > 2 else "/tmp/stackcount_bench"
    counts = [int(a) for a in sys.argv[3:]] or [100, 400]
    os.makedirs(root, exist_ok=True)
    frames_mib = 4 * SIZE * SIZE * 2 / 2**20  # two pairs: one counted, one read
    histogram_mib = BINS * BINS * 8 / 2**20
    print(f"{'pairs':>6} {'cat s':>8} {'stackcount s':>13} {'ratio':>6} {'peak RSS MiB':>13} {'frames+histogram MiB':>21}")
    for pairs in counts:
        x, y = make_series(root, pairs)
        files = [os.path.join(d, f) for d in (x, y) for f in sorted(os.listdir(d))]
        cat = ["cat", *files]
        run(cat)  # into the page cache
        cat_s, _ = best(cat)
        axes = ["0", str(65536 // BINS), str(BINS)]
        sc_s, rss = best([program, x, *axes, y, *axes])
        print(f"{pairs:>6} {cat_s:>8.3f} {sc_s:>13.3f} {sc_s / cat_s:>6.2f} {rss / 1024:>13.1f} "
              f"{frames_mib + histogram_mib:>21.1f}")


if __name__ == "__main__":
    main()
