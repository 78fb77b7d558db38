"""Files written by libtiff's tiffcp (both byte orders, both fill orders,
several strip layouts) read exactly as their originals: paired with the
original, every count lies on the diagonal and equals that value's count."""

import collections
import os
import shutil

from run_cases import Case, committed_fixtures, diagonal_raster, program, reencodings

FIXTURES, SOURCES = committed_fixtures("libtiff/uncompressed")


def cases(fx):
    run = program("jointcount")
    c = []
    for name in sorted(os.listdir(FIXTURES)):
        if not name.endswith(".tif"):
            continue
        shutil.copy(os.path.join(FIXTURES, name), fx.path(name))
    for source in SOURCES.SOURCES:
        offset, span = SOURCES.RANGES[source]
        counts = collections.Counter(SOURCES.pixels(source))
        expected = diagonal_raster([counts[offset + x] for x in range(span)])
        c += [Case(name, run(name, offset, 1, span, source + ".tif", offset, 1, span), out=expected)
              for name, original in reencodings(FIXTURES, SOURCES) if original == source]
    return c
