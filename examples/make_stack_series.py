#!/usr/bin/env python3
"""Writes the two sample slice series of the demo (run from examples/):
stack-nucleus/ and stack-membrane/, five 8-bit slices of 48 x 48 pixels
through a synthetic cell: a bright nucleus in one series, the cell's
membrane in the other.  The output is the same on every run."""

import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import tiffgen  # noqa: E402

SIZE, SLICES = 48, 5


def series(name, value_at, seed):
    rng = random.Random(seed)
    os.makedirs(name, exist_ok=True)
    for z in range(SLICES):
        samples = []
        for y in range(SIZE):
            for x in range(SIZE):
                v = value_at(x - SIZE / 2, y - SIZE / 2, (z - SLICES // 2) * 4) + rng.randint(0, 20)
                samples.append(max(0, min(255, int(v))))
        tiffgen.write(os.path.join(name, f"z{z}.tif"), tiffgen.image(SIZE, SIZE, samples))


def nucleus(x, y, z):
    r = math.sqrt(x * x + y * y + z * z)
    return 200 * max(0.0, 1 - r / 12)


def membrane(x, y, z):
    r = math.sqrt(x * x + y * y + z * z)
    return 220 * math.exp(-((r - 18) / 2.5) ** 2)


series("stack-nucleus", nucleus, 1)
series("stack-membrane", membrane, 2)
