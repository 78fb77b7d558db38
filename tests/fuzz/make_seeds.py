#!/usr/bin/env python3
"""Seeds for the TIFF reader fuzzer: small images of every kind the tests
make, and the committed fixtures.   make_seeds.py OUT_DIR"""

import glob
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tiffgen  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0

    def put(data):
        nonlocal n
        tiffgen.write(os.path.join(out, f"seed{n:03d}.tif"), data)
        n += 1

    pixels = [(7 * k) % 251 for k in range(6 * 5)]
    for bits in (1, 4, 8, 12, 16):
        for order in "IM":
            put(tiffgen.image(6, 5, [p % (1 << bits) for p in pixels], bits=bits, order=order, rows_per_strip=2))
    put(tiffgen.image(6, 5, pixels, fill_order=2, predictor=2))
    put(tiffgen.image(6, 5, pixels, bits=16, predictor=2, rows_per_strip=1))
    put(tiffgen.image(2, 2, description="a cell stack"))
    for name in ("lzw_encode", "packbits_encode"):
        encode = getattr(tiffgen, name, None)
        if encode:
            compression = 5 if name.startswith("lzw") else 32773
            for predictor in (None, 2):
                put(tiffgen.image(6, 5, pixels, compression=compression, encode=encode, predictor=predictor,
                                  rows_per_strip=2))
    fixtures = os.path.join(HERE, "..", "fixtures")
    for path in sorted(glob.glob(os.path.join(fixtures, "**", "*.tif"), recursive=True)):
        if os.path.getsize(path) <= 64 * 1024:
            shutil.copy(path, os.path.join(out, os.path.basename(path)))
    for path in sorted(glob.glob(os.path.join(HERE, "regressions", "*"))):
        shutil.copy(path, os.path.join(out, os.path.basename(path)))


if __name__ == "__main__":
    main()
