#!/usr/bin/env python3
"""Decoding on every core, measured side by side in one run.

    parallel_bench.py BUILD_DIR [WORK_DIR] [--baseline OTHER_BUILD_DIR] [--runs N]

BUILD_DIR holds jointcount/jointcount, stackcount/stackcount,
bench/make_noisy_tiff and bench/libtiff_decode; tiffcp must be on PATH.
Inputs, made once in WORK_DIR (default /tmp/qs-bench-parallel):
- the stackcount benchmark stack (100 pairs of 1024 x 1024 16-bit slices,
  16 rows a strip) and its LZW + predictor copy (tiffcp -c lzw:2);
- an 8192 x 8192 16-bit pair (one strip) and its LZW + predictor copy.

Every figure is the best wall time of N runs (default 5), the commands of a
table run in turn within each round so that a busy machine disturbs them
alike.  Two libtiff decodes run at once, one per file, show what two busy
CPUs of the machine give over one for any program: the ceiling of the
one-CPU-to-all figures.  Threads are set as a user would: the machine's
CPUs, or one CPU with taskset -c 0.  With --baseline, the same runs of another build's
programs, for "nothing got slower".  Peak resident memory of jointcount is
taken with /usr/bin/time.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import stackcount_bench  # noqa: E402


class AtOnce:
    """Several commands started together; done when all are."""

    def __init__(self, *cmds):
        self.cmds = cmds


def wall(cmd):
    cmds = cmd.cmds if isinstance(cmd, AtOnce) else [cmd]
    start = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for c in cmds]
    for c, proc in zip(cmds, procs):
        _, err = proc.communicate()
        if proc.returncode != 0:
            sys.exit(f"{c[0]} failed: {err.decode()}")
    return time.perf_counter() - start


def peak_kib(cmd):
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    return int(proc.stderr.split()[-1])


def table(title, rows, runs):
    """rows: (label, command); prints the best of `runs` rounds of each."""
    best = {label: float("inf") for label, _ in rows}
    for _, cmd in rows:
        wall(cmd)  # warm the page cache
    for _ in range(runs):
        for label, cmd in rows:
            best[label] = min(best[label], wall(cmd))
    print(f"\n{title} (best of {runs})")
    for label, _ in rows:
        print(f"  {label:<58} {best[label]:8.3f} s")
    return best


def lzw_copy(src, dst):
    if not os.path.exists(dst):
        subprocess.run(["tiffcp", "-c", "lzw:2", src, dst], check=True)
    return dst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work", nargs="?", default="/tmp/qs-bench-parallel")
    ap.add_argument("--baseline")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    jc = os.path.join(build, "jointcount", "jointcount")
    sc = os.path.join(build, "stackcount", "stackcount")
    decode = os.path.join(build, "bench", "libtiff_decode")
    if not os.path.exists(decode) or shutil.which("tiffcp") is None:
        sys.exit("needs bench/libtiff_decode (libtiff-dev) and tiffcp (libtiff-tools)")
    os.makedirs(a.work, exist_ok=True)

    # The stack, plain and LZW + predictor.
    x, y = stackcount_bench.make_series(a.work, 100)
    lzw_dirs = []
    for d in (x, y):
        out = d + "-lzw"
        os.makedirs(out, exist_ok=True)
        for name in sorted(os.listdir(d)):
            lzw_copy(os.path.join(d, name), os.path.join(out, name))
        lzw_dirs.append(out)
    lx, ly = lzw_dirs
    lzw_slices = [os.path.join(d, f) for d in lzw_dirs for f in sorted(os.listdir(d))]

    # The 8192 x 8192 pair, plain and LZW + predictor.
    pair = []
    for name, seed in (("x8192.tif", 1), ("y8192.tif", 2)):
        path = os.path.join(a.work, name)
        if not os.path.exists(path):
            subprocess.run([os.path.join(build, "bench", "make_noisy_tiff"), path, "8192", "8192", "16", str(seed)],
                           check=True)
        pair.append(path)
    lpair = [lzw_copy(p, p.replace(".tif", "-lzw.tif")) for p in pair]

    axes = ["0", "256", "256"]
    one = ["taskset", "-c", "0"]

    def stack(prog, xs, ys):
        return [prog, xs, *axes, ys, *axes]

    def joint(prog, xs, ys, step="256", bins="256"):
        return [prog, xs, "0", step, bins, ys, "0", step, bins]

    t = table("stackcount, LZW + predictor stack, 100 pairs of 1024 x 1024 16-bit", [
        ("libtiff decode of the same 200 slices, one thread", [decode, *lzw_slices]),
        ("stackcount, all CPUs", stack(sc, lx, ly)),
        ("stackcount, one CPU (taskset -c 0)", one + stack(sc, lx, ly)),
    ], a.runs)
    print(f"  ratio to libtiff: {t['stackcount, all CPUs'] / t['libtiff decode of the same 200 slices, one thread']:.2f}"
          f"   one CPU to all: {t['stackcount, one CPU (taskset -c 0)'] / t['stackcount, all CPUs']:.2f}x")

    # Two single-thread decodes at once, one per file: how much two busy
    # CPUs of this machine give over one, whatever the program.
    both_at_once = AtOnce([decode, lpair[0]], [decode, lpair[1]])
    t = table("jointcount, LZW + predictor 8192 x 8192 16-bit pair, 256 x 256 bins", [
        ("libtiff decode of both files, one thread", [decode, *lpair]),
        ("libtiff decode, each file in its own process, both at once", both_at_once),
        ("jointcount, all CPUs", joint(jc, *lpair)),
        ("jointcount, one CPU (taskset -c 0)", one + joint(jc, *lpair)),
    ], a.runs)
    sequential = t['libtiff decode of both files, one thread']
    print(f"  ratio to libtiff: {t['jointcount, all CPUs'] / sequential:.2f}"
          f"   one CPU to all: {t['jointcount, one CPU (taskset -c 0)'] / t['jointcount, all CPUs']:.2f}x"
          f"   the machine's own, two decodes at once: "
          f"{sequential / t['libtiff decode, each file in its own process, both at once']:.2f}x")

    builds = [("", build)] + ([("baseline ", os.path.abspath(a.baseline))] if a.baseline else [])
    rows = []
    for tag, b in builds:
        bjc = os.path.join(b, "jointcount", "jointcount")
        bsc = os.path.join(b, "stackcount", "stackcount")
        rows += [(f"{tag}stackcount, plain stack", stack(bsc, x, y)),
                 (f"{tag}jointcount, plain pair, 256 x 256 bins", joint(bjc, *pair)),
                 (f"{tag}jointcount, plain pair, 4096 x 4096 bins", joint(bjc, *pair, "16", "4096")),
                 (f"{tag}stackcount, LZW stack", stack(bsc, lx, ly)),
                 (f"{tag}jointcount, LZW pair, 256 x 256 bins", joint(bjc, *lpair))]
    table("uncompressed and compressed, this build" + (" against the baseline" if a.baseline else ""), rows, a.runs)

    print("\npeak resident memory, jointcount, 256 x 256 bins")
    for tag, b in builds:
        bjc = os.path.join(b, "jointcount", "jointcount")
        print(f"  {tag}8192 x 8192 16-bit plain pair: {peak_kib(joint(bjc, *pair)) / 1024:.1f} MiB")
        print(f"  {tag}8192 x 8192 16-bit LZW pair:   {peak_kib(joint(bjc, *lpair)) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
