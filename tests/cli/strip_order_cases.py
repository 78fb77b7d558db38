"""Messages of many strips: each strip's warnings and failure come out in
strip order, as one strip after the other would give them, however the
strips are decoded.  A failed strip ends the read: the warnings of the
strips before it come out, nothing of the strips after it.

Images of 16 one-row strips, for each compression; strip k is either good,
followed by stray bytes (a warning), or cut short (a failure)."""

import os
import sys

from run_cases import Case, diagonal_raster

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tiffgen import image, lzw_encode, packbits_encode  # noqa: E402

WIDTH, HEIGHT = 40, 16

# compression, encoder, warning of stray bytes after the strip's data,
# failure of a strip cut short
METHODS = [
    (1, lambda data: data, "too many codes", "too few codes."),
    (32773, packbits_encode, "MPB too many code", "MPB too few codes."),
    (5, lzw_encode, "LZW too many code", "LZW too few codes."),
]


def row(r):
    return [(r * 13 + i * 7) % 256 for i in range(WIDTH)]


def strips(encode, kinds):
    """kinds: one letter per strip, g(ood), w(arns) or f(ails)."""
    out = []
    for r, kind in enumerate(kinds):
        data = encode(bytes(row(r)))
        if kind == "w":
            data += b"\x00\x00\x00\x00"
        elif kind == "f":
            data = data[:len(data) // 2]
        out.append(data)
    return out


def cases(fx):
    values = [v for r in range(HEIGHT) for v in row(r)]
    plain = fx.tiff("plain.tif", WIDTH, HEIGHT, values, rows_per_strip=1)
    counts = [0] * 256
    for v in values:
        counts[v] += 1
    c = []

    def run(x, y):
        return ["jointcount", x, 0, 1, 256, y, 0, 1, 256]

    for method, encode, warning, failure in METHODS:
        def file(kinds):
            name = f"m{method}-{kinds}.tif"
            fx.tiff(name, WIDTH, HEIGHT, rows_per_strip=1, compression=method, strips=strips(encode, kinds))
            return name

        def messages(name, kinds):
            text = ""
            for kind in kinds:
                if kind == "w":
                    text += f"{name} : {warning} (warning).\n"
                elif kind == "f":
                    return text + f"{name} : {failure}\n"
            return text

        for kinds in ("gwggwgggggggggwg",   # warnings only
                      "gwgggwgggfgggggg",   # earlier strips warn, a later one fails
                      "ggggggfwwwwwwwww",   # the strips after the failed one would warn
                      "fwwwwwwwwwwwwwww",   # the first strip fails
                      "wwwwwwwwwwwwwwwf"):  # the last strip fails
            x = file(kinds)
            fails = "f" in kinds
            c.append(Case(f"compression {method}, strips {kinds}, as X", run(x, plain),
                          out="" if fails else diagonal_raster(counts), err=messages(x, kinds),
                          status=1 if fails else 0))
            # As Y, after X's own warnings: X's messages first, then Y's.
            xw = file("wggggggggggggggw")
            c.append(Case(f"compression {method}, strips {kinds}, as Y", run(xw, x),
                          out="" if fails else diagonal_raster(counts),
                          err=messages(xw, "wggggggggggggggw") + messages(x, kinds), status=1 if fails else 0))
        # X fails: nothing of Y, which warns and fails too.
        x = file("gggwggggfwgggggg")
        y = file("wgfggggggggggggg")
        c.append(Case(f"compression {method}, X and Y fail", run(x, y), err=messages(x, "gggwggggfwgggggg"),
                      status=1))
    return c
