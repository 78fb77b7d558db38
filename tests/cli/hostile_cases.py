"""Hostile sizes: each file ends with its message at once, without touching
the gigabytes that its numbers ask for."""

from run_cases import Case, fails, program
from tiffgen import LONG, RAW, SHORT, assemble, image

BIG = (1 << 31) - 1


def cases(fx):
    run = program("jointcount")
    good = fx.tiff("good.tif", 1, 1)
    c = []

    def bad(name, message, data):
        c.append(fx.bad_file(name, message, data, lambda path: run(path, 0, 1, 1, good, 0, 1, 1)))

    tiny = [b"\x01\x02\x03\x04"]
    bad("wide.tif", "unexpected end of file.",
        image(1, 1, bits=16, strips=tiny, tags={256: (LONG, [BIG]), 279: (LONG, [0xFFFFFFFF])}))
    bad("high-one-strip.tif", "unexpected end of file.",
        image(1, 1, strips=tiny, tags={257: (LONG, [BIG]), 278: None, 279: (LONG, [0xFFFFFFFF])}))
    bad("high-strip-per-row.tif", "bad number of strip offset.",
        image(1, 1, strips=tiny, tags={257: (LONG, [BIG]), 278: (LONG, [1])}))
    bad("high-strip-table-past-end.tif", "unexpected end of file.",
        image(1, 1, strips=tiny, tags={257: (LONG, [BIG]), 278: (LONG, [1]), 273: RAW(LONG, BIG, 8)}))
    bad("millions-of-strips.tif", "unexpected end of file.",
        image(1, 1, strips=tiny, tags={257: (LONG, [5_000_000]), 278: (LONG, [1]), 273: RAW(LONG, 5_000_000, 8),
                                       279: RAW(LONG, 5_000_000, 8)}))
    bad("wide-and-high.tif", "no allocatable memory for cell.",
        image(1, 1, bits=16, strips=tiny, tags={256: (LONG, [BIG]), 257: (LONG, [BIG])}))
    # Image Y asks for the whole image's memory as X does, though neither is
    # held whole.
    c.append(fails("wide-and-high.tif as y", run(good, 0, 1, 1, "wide-and-high.tif", 0, 1, 1),
                   "wide-and-high.tif : no allocatable memory for cell.\n"))
    bad("offset-wraps.tif", "unexpected end of file.",
        image(1, 1, strips=tiny, tags={273: (LONG, [0xFFFFFFF0]), 279: (LONG, [0xFFFFFFFF])}))
    bad("short-offsets-wrap.tif", "unexpected end of file.",
        image(1, 2, strips=tiny, rows_per_strip=1, tags={273: (SHORT, [0xFFFF, 0xFFFF]), 279: (SHORT, [1, 1])}))
    bad("description-past-end.tif", "unexpected end of file.",
        image(1, 1, tags={270: RAW(2, 0xFFFFFFFF, 0xFFFFFFF0), 273: (LONG, [1 << 30])}))

    # 65535 directory entries: cut short, then all there with the image's
    # tags at the very end (each lookup scans them all).
    entries = [(256, (LONG, [2])), (257, (LONG, [1])), (258, (SHORT, [8])), (262, (SHORT, [1])),
               (273, lambda offs: (LONG, offs)), (279, (LONG, [2]))]
    filler = [(999, (SHORT, [0]))] * (65535 - len(entries))
    whole = assemble(filler + entries, [b"\x05\x07"])
    bad("directory-65535-cut.tif", "unexpected end of file.", whole[:len(whole) // 2])
    fx.write("directory-65535.tif", whole)
    c.append(Case("directory-65535.tif", run("directory-65535.tif", 0, 1, 8, "directory-65535.tif", 0, 8, 1),
                  out="8\t1\t1\n" + "".join("1\n" if k in (5, 7) else "0\n" for k in range(8))))
    return c
