"""Files written by libtiff's tiffcp (both byte orders, both fill orders,
several strip layouts) read exactly as their originals: paired with the
original, every count lies on the diagonal and equals that value's count."""

import collections
import os
import shutil
import sys

from run_cases import Case, diagonal_raster

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "libtiff", "uncompressed")
sys.path.insert(0, FIXTURES)
from sources import SOURCES, pixels  # noqa: E402


def cases(fx):
    c = []
    for name in sorted(os.listdir(FIXTURES)):
        if not name.endswith(".tif"):
            continue
        shutil.copy(os.path.join(FIXTURES, name), fx.path(name))
    for source, (bits, offset, span) in SOURCES.items():
        counts = collections.Counter(pixels(source))
        expected = diagonal_raster([counts[offset + x] for x in range(span)])
        for name in sorted(os.listdir(FIXTURES)):
            if name.startswith(source + "-"):
                c.append(Case(name, ["jointcount", name, offset, 1, span, source + ".tif", offset, 1, span],
                              out=expected))
    return c
