#!/usr/bin/env python3
"""The colocalisation measures in NumPy and SciPy, for the benchmark: what a
user would write to get the same numbers without the suite.

    numpy_reference.py X.tif Y.tif

The sums come from np.unique over x * 65536 + y (exact in Python integers
over the distinct pairs), Spearman and Kendall from scipy.stats, Costes'
walk by entry level with np.bincount.  Prints each stage's seconds and the
main values, so that they can be set beside coloc's.
"""

import sys
import time

import numpy as np
from scipy import stats

import quantsuite


def main():
    t = time.perf_counter()
    stages = []

    def lap(name):
        nonlocal t
        now = time.perf_counter()
        stages.append((name, now - t))
        t = now

    x = quantsuite.read_tiff(sys.argv[1]).ravel()
    y = quantsuite.read_tiff(sys.argv[2]).ravel()
    lap("read both images")
    keys, counts = np.unique(x.astype(np.uint64) * 65536 + y, return_counts=True)
    px, py = (keys >> 16).astype(np.int64), (keys & 0xFFFF).astype(np.int64)
    lap("np.unique of the pairs")
    n = int(counts.sum())
    sx, sy = int((counts * px).sum()), int((counts * py).sum())
    sxx = int(np.dot(counts.astype(object), (px * px).astype(object)))
    syy = int(np.dot(counts.astype(object), (py * py).astype(object)))
    sxy = int(np.dot(counts.astype(object), (px * py).astype(object)))
    Sxx, Syy, Sxy = n * sxx - sx * sx, n * syy - sy * sy, n * sxy - sx * sy
    pearson = float(Sxy) / np.sqrt(float(Sxx) * float(Syy))
    lap("exact sums, Pearson")
    spearman = stats.spearmanr(x, y).statistic
    lap("scipy.stats.spearmanr")
    kendall = stats.kendalltau(x, y).statistic
    lap("scipy.stats.kendalltau")
    a = b = t1 = float("nan")
    if Sxy > 0:
        d, s = float(Syy - Sxx), float(Sxy)
        a = (d + np.sqrt(d * d + 4 * s * s)) / (2 * s)
        b = (float(sy) - a * float(sx)) / float(n)
        top = int(px.max())
        line = a * np.arange(top + 1, dtype=np.float64) + b
        # Each pair's level: the largest t <= x with a t + b <= y.
        admits = np.searchsorted(line, py.astype(np.float64), side="right") - 1
        level = np.minimum(px, admits)
        keep = level >= 0
        w = counts[keep].astype(np.float64)
        lv = level[keep]
        sums = [np.bincount(lv, weights=w * v, minlength=top + 1)
                for v in (np.ones_like(w), px[keep], py[keep], px[keep] ** 2, py[keep] ** 2, px[keep] * py[keep])]
        # Above-threshold sums from the top level down (in doubles: a
        # NumPy user's sums), the walk stopping at the first failing level.
        above = [np.cumsum(v[::-1])[::-1] for v in sums]
        tot = [n, sx, sy, sxx, syy, sxy]
        t1 = 0
        for level_t in range(top, -1, -1):
            bn, bx, by, bxx, byy, bxy = (float(tot[k]) - above[k][level_t] for k in range(6))
            if bn < 2 or bn * bxx - bx * bx <= 0 or bn * byy - by * by <= 0 or bn * bxy - bx * by <= 0:
                t1 = level_t
                break
    lap("Costes' walk")
    for name, seconds in stages:
        print(f"{name:34s} {seconds:8.3f}")
    print(f"{'total':34s} {sum(s for _, s in stages):8.3f}")
    print(f"pearson {pearson!r} spearman {spearman!r} kendall {kendall!r} slope {a!r} threshold_x {t1!r}")


if __name__ == "__main__":
    main()
