#!/usr/bin/env python3
"""Tiled-file benchmark: reading an 8192 x 8192 uint16 file of 256 x 256
tiles (Deflate, Deflate with the predictor, Zstd), written by libtiff's
tiffcp, with the reader's every-page profile on two cores against libtiff on
one, side by side.

    tiles.py BUILD_DIR [WORK_DIR] [SIZE]

BUILD_DIR holds bench/read_series, bench/libtiff_tiles and
bench/make_noisy_tiff.  The reader runs under `taskset -c 0,1`, libtiff under
`taskset -c 0` (QS_BENCH_CORES=a,b takes cores a and b instead, on a shared
machine); each figure is the wall time of the best of five runs, with its
CPU time (user + system) beside it.  Goal: libtiff's time at least twice
the reader's.
"""

import os
import subprocess
import sys
import time


def best_time(cmd, runs=5):
    """(wall seconds, CPU seconds) of the fastest run."""
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{cmd[0]} failed")
        if best is None or wall < best[0]:
            best = (wall, usage.ru_utime + usage.ru_stime)
    return best


def main():
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qs-bench-tiles"
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 8192
    ours = os.path.join(build, "bench", "read_series")
    theirs = os.path.join(build, "bench", "libtiff_tiles")
    make = os.path.join(build, "bench", "make_noisy_tiff")
    cores = os.environ.get("QS_BENCH_CORES", "0,1")
    os.makedirs(work, exist_ok=True)
    plain = os.path.join(work, "plain.tif")
    subprocess.run([make, plain, str(size), str(size), "16", "1"], check=True)
    print(f"{size} x {size} uint16, 256 x 256 tiles; wall seconds (CPU), best of 5; cores {cores}")
    print(f"{'codec':<18}{'MB':>6}{'reader, 2 cores':>20}{'libtiff, 1 core':>20}{'libtiff / reader':>18}")
    for label, codec in (("Deflate", "zip"), ("Deflate+predictor", "zip:2"), ("Zstd", "zstd"),
                         ("Zstd+predictor", "zstd:2")):
        path = os.path.join(work, f"{codec.replace(':', '_')}.tif")
        subprocess.run(["tiffcp", "-c", codec, "-t", "-w", "256", "-l", "256", plain, path], check=True)
        a = best_time(["taskset", "-c", cores, ours, path])
        b = best_time(["taskset", "-c", cores.split(",")[0], theirs, path])
        print(f"{label:<18}{os.path.getsize(path) / 1e6:>6.0f}{a[0]:>12.3f} ({a[1]:.2f}){b[0]:>12.3f} ({b[1]:.2f})"
              f"{b[0] / a[0]:>18.2f}", flush=True)
        os.remove(path)
    os.remove(plain)
    os.rmdir(work)


if __name__ == "__main__":
    main()
