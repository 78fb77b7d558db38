#!/usr/bin/env python3
"""A label image of GRID x GRID rectangles, labels 1 to GRID^2, as an
uncompressed 16-bit TIFF: the regions of the benchmark's labelled run.

    grid_labels.py OUT SIZE GRID
"""

import struct
import sys

import numpy as np


def main():
    out, size, grid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rows = (np.arange(size) * grid // size)[:, None]
    cols = (np.arange(size) * grid // size)[None, :]
    labels = (1 + rows * grid + cols).astype("<u2")
    entries = [(256, 4, size), (257, 4, size), (258, 3, 16), (259, 3, 1), (262, 3, 1), (273, 4, 0), (277, 3, 1),
               (278, 4, size), (279, 4, labels.nbytes)]
    data_offset = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        value = data_offset if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else
                                                     struct.pack("<I", value))
    with open(out, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0))
        f.write(labels.tobytes())


if __name__ == "__main__":
    main()
