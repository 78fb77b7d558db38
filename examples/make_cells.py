#!/usr/bin/env python3
"""Writes the demo's two-channel synthetic cell picture: a DNA stain (bright
nuclei) and an actin stain (cell cortex and stress fibres), 256 x 256,
16-bit, with camera offset and shot noise, and cells-seeds.txt, the nine
cells' centres as seeds of a 256 x 256 label map.  Deterministic."""

import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import tiffgen  # noqa: E402

SIZE = 256


def main():
    rng = random.Random(2026)
    cells = [(rng.uniform(30, 226), rng.uniform(30, 226), rng.uniform(18, 30), rng.uniform(0, math.pi))
             for _ in range(9)]
    dna, actin = [], []
    for r in range(SIZE):
        for i in range(SIZE):
            d = a = 0.0
            for cx, cy, radius, angle in cells:
                dist = math.hypot(i - cx, r - cy)
                d += 9000 * math.exp(-(dist / (0.45 * radius)) ** 4)        # nucleus
                a += 5000 * math.exp(-((dist - radius) / 2.5) ** 2)         # cortex
                along = (i - cx) * math.cos(angle) + (r - cy) * math.sin(angle)
                across = -(i - cx) * math.sin(angle) + (r - cy) * math.cos(angle)
                if abs(along) < radius and dist < radius:
                    a += 1800 * math.cos(across * 0.9) ** 8                  # fibres
            dna.append(min(65535, int(rng.gauss(400 + d, math.sqrt(400 + d)))))
            actin.append(min(65535, int(rng.gauss(600 + a, math.sqrt(600 + a)))))
    tiffgen.write(os.path.join(HERE, "cells-dna.tif"), tiffgen.image(SIZE, SIZE, dna, bits=16, rows_per_strip=16))
    tiffgen.write(os.path.join(HERE, "cells-actin.tif"),
                  tiffgen.image(SIZE, SIZE, actin, bits=16, order="M", rows_per_strip=16))
    with open(os.path.join(HERE, "cells-seeds.txt"), "w") as seeds:
        seeds.writelines(f"{cx:.2f} {cy:.2f} {k}\n" for k, (cx, cy, _, _) in enumerate(cells, 1))
        seeds.write("end of the seeds: the cells' centres on the 256 x 256 picture\n")


if __name__ == "__main__":
    main()
