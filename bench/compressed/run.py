#!/usr/bin/env python3
"""Compressed-strip benchmark: jointcount on pairs of 8192 x 8192 images
written by libtiff's tiffcp (LZW, LZW with the horizontal predictor,
PackBits; 8 and 16 bits), against libtiff decoding the same two files.

    run.py BUILD_DIR [WORK_DIR] [SIZE]

BUILD_DIR holds jointcount/jointcount and bench/make_noisy_tiff, and
bench/libtiff_decode when libtiff was found.  The inputs are generated in
WORK_DIR (default /tmp/qs-bench-compressed) and deleted as the run goes.
The last column, jointcount on the uncompressed originals, is the part of
its time that is not decoding.  Each figure is the wall time of the best of
three runs, with its CPU time (user + system) beside it: jointcount decodes
the two images at the same time on two cores, libtiff_decode one after the
other.  Goal: ratio of wall times at most 0.8.
"""

import os
import shutil
import subprocess
import sys
import time


def best_time(cmd, runs=3):
    """(wall seconds, CPU seconds) of the fastest run."""
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            sys.exit(f"{cmd[0]} failed")
        cpu = usage.ru_utime + usage.ru_stime
        if best is None or wall < best[0]:
            best = (wall, cpu)
    return best


def main():
    build = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qs-bench-compressed"
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 8192
    jointcount = os.path.join(build, "jointcount", "jointcount")
    make = os.path.join(build, "bench", "make_noisy_tiff")
    baseline = os.path.join(build, "bench", "libtiff_decode")
    if not os.path.exists(baseline) or shutil.which("tiffcp") is None:
        sys.exit("needs libtiff: bench/libtiff_decode (libtiff-dev) and tiffcp (libtiff-tools)")
    os.makedirs(work, exist_ok=True)
    print(f"{size} x {size}, pairs of images; wall seconds (CPU), best of 3")
    print(f"{'input':<22}{'MB on disk':>11}{'jointcount':>16}{'libtiff decode':>16}{'ratio':>7}"
          f"{'jointcount on the uncompressed pair':>38}")
    for bits in (8, 16):
        plain = []
        for seed in (1, 2):
            path = os.path.join(work, f"plain{bits}-{seed}.tif")
            subprocess.run([make, path, str(size), str(size), str(bits), str(seed)], check=True)
            plain.append(path)
        step = "256" if bits == 16 else "1"
        floor = best_time([jointcount, plain[0], "0", step, "256", plain[1], "0", step, "256"])
        for label, codec in (("lzw", "lzw"), ("lzw+predictor", "lzw:2"), ("packbits", "packbits")):
            pair = []
            for k, src in enumerate(plain):
                dst = os.path.join(work, f"{codec.replace(':', '_')}{bits}-{k}.tif")
                subprocess.run(["tiffcp", "-c", codec, src, dst], check=True)
                pair.append(dst)
            ours = best_time([jointcount, pair[0], "0", step, "256", pair[1], "0", step, "256"])
            theirs = best_time([baseline, *pair])
            mb = sum(os.path.getsize(p) for p in pair) / 1e6
            print(f"{f'{bits}-bit {label}':<22}{mb:>11.0f}{ours[0]:>9.2f} ({ours[1]:.2f}){theirs[0]:>9.2f} "
                  f"({theirs[1]:.2f}){ours[0] / theirs[0]:>7.2f}{floor[0]:>29.2f} ({floor[1]:.2f})", flush=True)
            for p in pair:
                os.remove(p)
        for p in plain:
            os.remove(p)
    os.rmdir(work)


if __name__ == "__main__":
    main()
