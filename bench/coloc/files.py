#!/usr/bin/env python3
"""coloc on one file of two channels against coloc on the same planes as two
directories of plain slices, side by side: an ImageJ hyperstack (Z planes
of two uint16 channels, uncompressed) and an OME-TIFF of Deflate tiles.

    files.py COLOC [WORK_DIR] [SIZE] [PLANES]

Each figure is the wall time of the best of five runs, with the peak
resident memory; the ratio is the file's time over the directories'.  Goal:
reading the planes from one file costs no more than from the directories
(ratio near 1 for the hyperstack) and memory stays that of one plane pair
and the distribution.  Needs python3-tifffile.
"""

import os
import subprocess
import sys
import time

import numpy as np
import tifffile


def best(cmd, runs=5):
    """(wall seconds, peak resident KiB) of the fastest run."""
    top = None
    for _ in range(runs):
        t = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(cmd)} failed")
        if top is None or wall < top[0]:
            top = (wall, usage.ru_maxrss)
    return top


def main():
    coloc = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qs-bench-coloc-files"
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 2048
    planes = int(sys.argv[4]) if len(sys.argv) > 4 else 16
    os.makedirs(work, exist_ok=True)
    hyper = os.path.join(work, f"hyper{size}x{planes}.tif")
    ome = os.path.join(work, f"tiles{size}x{planes}.ome.tif")
    dirs = [os.path.join(work, f"c{c}_{size}x{planes}") for c in range(2)]
    if not os.path.exists(ome):
        rng = np.random.default_rng(1)
        zcyx = rng.integers(0, 4096, (planes, 2, size, size), dtype=np.uint16)
        zcyx[:, 1] = zcyx[:, 0] // 2 + zcyx[:, 1] // 4
        for c, folder in enumerate(dirs):
            os.makedirs(folder, exist_ok=True)
            for z in range(planes):
                tifffile.imwrite(os.path.join(folder, f"s{z:04d}.tif"), zcyx[z, c], metadata=None)
        tifffile.imwrite(hyper, zcyx, imagej=True, metadata={"axes": "ZCYX"})
        tifffile.imwrite(ome, zcyx, tile=(256, 256), compression="zlib", metadata={"axes": "ZCYX"})
    reference = best([coloc] + dirs)
    print(f"{planes} planes of {size} x {size}, two uint16 channels")
    print(f"  {'coloc on two directories':44s} {reference[0]:7.3f} s {reference[1] / 1024:8.1f} MiB")
    for name, path in (("coloc --channels 0,1 ImageJ hyperstack", hyper), ("coloc --channels 0,1 OME Deflate tiles", ome)):
        got = best([coloc, "--channels", "0,1", path])
        print(f"  {name:44s} {got[0]:7.3f} s {got[1] / 1024:8.1f} MiB  ratio {got[0] / reference[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
