#!/usr/bin/env python3
"""Writes stack-channels.ome.tif: the five slices of stack-nucleus and
stack-membrane as one OME-TIFF of two named channels ("nucleus",
"membrane"), Z planes of 48 x 48 uint8 in Deflate tiles of 16 x 16, as
acquisition software writes them (a fresh UUID in its OME-XML each
time, the pixels always the same).  coloc reads the channels of it as it
reads the two directories:

    coloc --channels nucleus,membrane stack-channels.ome.tif
    coloc stack-nucleus stack-membrane        (the same table)

Needs tifffile (python3-tifffile)."""

import os

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    channels = []
    for folder in ("stack-nucleus", "stack-membrane"):
        names = sorted(os.listdir(os.path.join(HERE, folder)))
        channels.append([tifffile.imread(os.path.join(HERE, folder, n)) for n in names])
    zcyx = np.stack([np.stack(planes) for planes in zip(*channels)])
    tifffile.imwrite(os.path.join(HERE, "stack-channels.ome.tif"), zcyx, tile=(16, 16), compression="zlib",
                     metadata={"axes": "ZCYX", "Channel": {"Name": ["nucleus", "membrane"]}})


if __name__ == "__main__":
    main()
