#!/usr/bin/env python3
"""coloc against the definitions: every fixture is written, the program run
on it, and each row compared with tests/tools/coloc_reference.py.

    coloc_reference_cases.py COLOC [--emulator WORD ...]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import coloc_reference as ref  # noqa: E402
import tiffgen  # noqa: E402


def lcg(seed):
    state = seed

    def draw(bound):
        nonlocal state
        state = (state * 6364136223846793005 + 1442695040888963407) % 2 ** 64
        return (state >> 33) % bound
    return draw


def correlated(n, top, seed, slope=1, noise=None):
    draw = lcg(seed)
    xs = [draw(top) for _ in range(n)]
    noise = noise or max(2, top // 4)
    ys = [min(top - 1, max(0, (slope * x) // 2 + draw(noise))) for x in xs]
    return xs, ys


def cases(work):
    """(name, args, x, y, labels, thresholds): x, y, labels are flat lists
    (lists of lists for a stack)."""
    def tiff(name, width, height, values, bits=8, order="I", **kw):
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(tiffgen.image(width, height, list(values), bits=bits, order=order, **kw))
        return path

    def text(name, data):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(data)
        return path

    c = []

    def pair(name, width, height, x, y, bits=8, order="I", labels=None, thresholds=None, label_path=None):
        xp = tiff(f"{name}_x.tif", width, height, x, bits, order)
        yp = tiff(f"{name}_y.tif", width, height, y, bits, order)
        args = []
        if label_path:
            args += ["--labels", label_path]
        if thresholds:
            args += ["--thresholds", ",".join(map(str, thresholds))]
        c.append((name, args + [xp, yp], list(x), list(y), labels, thresholds))

    ties_x = [1, 1, 2, 2, 3, 3, 3, 0, 0, 5, 5, 1]
    ties_y = [2, 2, 2, 4, 4, 1, 6, 0, 3, 5, 5, 2]
    pair("ties", 4, 3, ties_x, ties_y)
    pair("constant y", 4, 3, ties_x, [7] * 12)
    pair("one pixel", 1, 1, [5], [9])
    pair("all-zero x", 4, 3, [0] * 12, ties_y)
    pair("zero y where x is", 3, 2, [0, 4, 9, 0, 2, 0], [0, 0, 8, 3, 1, 5])
    twice_x = [0, 1, 2, 3, 3, 5, 8, 8, 13, 21, 34, 55, 1000, 2, 7, 7]
    pair("y = 2x", 4, 4, twice_x, [2 * v for v in twice_x], bits=16, order="M")
    pair("y = 2x, given thresholds", 4, 4, twice_x, [2 * v for v in twice_x], bits=16, thresholds=(3, 6))
    anti = [3, 9, 14, 20, 20, 31, 40, 52, 60]
    pair("anti-correlated", 3, 3, anti, [100 - v for v in anti])
    pair("anti-correlated, given thresholds", 3, 3, anti, [100 - v for v in anti], thresholds=(14, 50.5))
    for order in ("I", "M"):
        x, y = correlated(120, 60000, 7, slope=2)
        pair(f"16-bit noisy, byte order {order}", 12, 10, x, y, bits=16, order=order)
    x, y = correlated(99, 256, 11)
    pair("8-bit noisy", 11, 9, x, y)
    # Thresholds per channel: Otsu's, a share of the maximum, a value, and
    # Costes' beside another form.
    pair("8-bit noisy, otsu and 15%", 11, 9, x, y, thresholds=("otsu", "15%"))
    pair("8-bit noisy, 7.5% and otsu", 11, 9, x, y, thresholds=("7.5%", "otsu"))
    pair("8-bit noisy, costes and otsu", 11, 9, x, y, thresholds=("costes", "otsu"))
    pair("8-bit noisy, 40 and costes", 11, 9, x, y, thresholds=("40", "costes"))
    pair("8-bit noisy, costes twice", 11, 9, x, y, thresholds=("costes", "costes"))
    pair("y = 2x, 100% and 0%", 4, 4, twice_x, [2 * v for v in twice_x], bits=16, thresholds=("100%", "0%"))
    # Enough distinct pairs for the paths of large regions (y by value, the
    # walk by level tables).
    x, y = correlated(160 * 120, 4096, 5, slope=2, noise=900)
    pair("16-bit, many distinct pairs", 160, 120, x, y, bits=16)
    # More positions than 16 bits count, in few distinct pairs: the walk
    # over few cells with wide sums.
    x, y = correlated(320 * 240, 64, 13, slope=2)
    pair("8-bit, many positions in few pairs", 320, 240, x, y)

    # Labels: single-pixel regions, labels missing between, the largest
    # 16-bit label; the same as a text raster with negative labels.
    x, y = correlated(48, 200, 3, slope=2)
    labels = [0, 1, 1, 1, 3, 3, 3, 3, 7, 65535, 65535, 0] * 4
    labels[5] = 9  # a region of one pixel
    lp = tiff("labels.tif", 8, 6, labels, bits=16)
    pair("labels in a TIFF image", 8, 6, x, y, labels=labels, label_path=lp)
    raster_labels = [(-v if v % 2 else v) for v in labels]
    rp = text("labels.txt", f"8\t6\t{max(raster_labels)}\n" + "".join(f"{v}\n" for v in raster_labels))
    pair("labels in a text raster", 8, 6, x, y, labels=raster_labels, label_path=rp)
    pair("labels, given thresholds", 8, 6, x, y, labels=labels, label_path=lp, thresholds=(50, 40))
    pair("labels, otsu and 33.333333%", 8, 6, x, y, labels=labels, label_path=lp, thresholds=("otsu", "33.333333%"))

    # A stack of three slice pairs of different sizes, with label slices.
    xs, ys, ls = [], [], []
    for k, (w, h) in enumerate([(4, 3), (2, 5), (3, 3)]):
        sx, sy = correlated(w * h, 1000, 20 + k, slope=2)
        sl = [(i * 7 + k) % 3 for i in range(w * h)]
        tiff(f"stack_x/s{k}.tif", w, h, sx, bits=16)
        tiff(f"stack_y/s{k}.tif", w, h, sy, bits=16, order="M")
        tiff(f"stack_l/s{k}.tif", w, h, sl)
        xs += sx
        ys += sy
        ls += sl
    d = lambda name: os.path.join(work, name)  # noqa: E731
    c.append(("a stack", [d("stack_x"), d("stack_y")], xs, ys, None, None))
    c.append(("a stack with label slices", ["--labels", d("stack_l"), d("stack_x"), d("stack_y")], xs, ys, ls,
              None))
    return c


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("coloc")
    parser.add_argument("--emulator", action="append", default=[])
    options = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name, args, x, y, labels, thresholds in cases(work):
            run = subprocess.run(options.emulator + [options.coloc] + args, capture_output=True, text=True)
            problems = []
            if run.returncode != 0 or run.stderr:
                problems.append(f"status {run.returncode}, stderr {run.stderr!r}")
            else:
                header, rows = ref.parse_table(run.stdout)
                want = ref.table(x, y, labels, thresholds)
                if header != ref.COLUMNS:
                    problems.append(f"header {header}")
                if len(rows) != len(want):
                    problems.append(f"{len(rows)} rows, {len(want)} wanted")
                for got_row, want_row in zip(rows, want):
                    for column in ref.COLUMNS:
                        if not ref.same(column, want_row[column], got_row[column]):
                            problems.append(f"label {want_row['label']} {column}: {got_row[column]!r}, "
                                            f"{want_row[column]!r} wanted")
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    print(f"{failed} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
