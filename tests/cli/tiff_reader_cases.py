"""The TIFF reader through jointcount: every message in its order, every
depth, byte order, fill order, strip layout and the predictor.

Decoded pixels are revealed by pairing the image with a 16-bit index image
(sample = position): with one X bin per value and one Y bin per position, row
k of the raster is one-hot at the value of pixel k.
"""

import random
import struct

from run_cases import Case, fails, one_hot_raster, program, raster
from tiffgen import ASCII, LONG, RAW, SHORT, image


def cases(fx):
    c = []
    run = program("jointcount")
    index_image = fx.index_image

    def reveal(name, width, height, expect, pels=None, warn="", pixels=None, **kw):
        """A case that decodes `name` (written from pixels and **kw) and
        expects the samples `expect`."""
        path = fx.write(name, image(width, height, samples=pixels, **kw))
        pels = pels or max(expect) + 1
        c.append(Case(name, run(path, 0, 1, pels, index_image(width, height), 0, 1, width * height),
                      out=one_hot_raster(expect, pels), err=warn))

    good = fx.tiff("good.tif", 2, 2)

    def bad(name, message, data):
        c.append(fx.bad_file(name, message, data, lambda path: run(path, 0, 1, 1, good, 0, 1, 1)))

    rng = random.Random(7)

    # -- Header and directory --------------------------------------------
    ok = image(2, 2)
    bad("only-ii.tif", "unexpected end of file.", b"II")
    bad("empty.tif", "unexpected end of file.", b"")
    bad("im.tif", "bad magic number.", b"IM*\0\x08\0\0\0")
    bad("xx.tif", "bad magic number.", b"XX*\0\x08\0\0\0")
    bad("mm43.tif", "bad magic number.", b"MM\0\x2b\0\0\0\x08")
    bad("ii-short-42.tif", "unexpected end of file.", b"II*")
    bad("no-ifd.tif", "no image file directory.", ok[:4] + b"\0\0\0\0" + ok[8:])
    bad("ifd-past-end.tif", "unexpected end of file.", ok[:4] + struct.pack("<I", 1 << 30) + ok[8:])
    bad("directory-cut.tif", "unexpected end of file.", image(2, 2, tags={999: (SHORT, [1])})[:-30])
    c.append(fails("missing file", run("none.tif", 0, 1, 1, "none.tif", 0, 1, 1), "none.tif : file not found.\n"))
    c.append(fails("directory as image", run(fx.mkdir("adir"), 0, 1, 1, "x", 0, 1, 1),
                   "adir : unexpected end of file.\n"))

    # -- Tags, in their order of testing ----------------------------------
    tag_failures = [
        ("no-width.tif", "missing image size.", {256: None}),
        ("zero-height.tif", "missing image size.", {257: (LONG, [0])}),
        ("width-short-count2.tif", "missing image size.", {256: (SHORT, [2, 0])}),
        ("width-ascii.tif", "missing image size.", {256: (ASCII, "2")}),
        ("width-2p31.tif", "too large image size.", {256: (LONG, [1 << 31])}),
        ("height-2p31.tif", "too large image size.", {257: (LONG, [0xFFFFFFFF])}),
        ("zero-height-before-wide.tif", "missing image size.", {256: (LONG, [1 << 31]), 257: None}),
        ("bits0.tif", "bad bits per sample.", {258: (SHORT, [0])}),
        ("bits17.tif", "bad bits per sample.", {258: (SHORT, [17])}),
        ("bits17-before-compression.tif", "bad bits per sample.", {258: (SHORT, [17]), 259: (SHORT, [7])}),
        ("compression2.tif", "unknown image compression method.", {259: (SHORT, [2])}),
        ("rgb.tif", "bad photometric interpretation.", {262: (SHORT, [2]), 277: (SHORT, [3])}),
        ("no-photometric.tif", "bad photometric interpretation.", {262: None}),
        ("photometric-long.tif", "bad photometric interpretation.", {262: (LONG, [1])}),
        ("fill3.tif", "unknown fill order.", {266: (SHORT, [3])}),
        ("spp2.tif", "bad samples per pixel.", {277: (SHORT, [2])}),
        ("rps0.tif", "bad rows per strip.", {278: (LONG, [0])}),
        ("planar2.tif", "bad planar configuration.", {284: (SHORT, [2])}),
        ("predictor3.tif", "unknown differencing predictor.", {317: (SHORT, [3])}),
        ("no-offsets.tif", "missing strip offset.", {273: None}),
        ("offsets-ascii.tif", "missing strip offset.", {273: (ASCII, "abc")}),
        ("no-counts.tif", "missing strip bytes count.", {279: None}),
        ("offsets-count.tif", "bad number of strip offset.", {273: (LONG, [8], 2)}),
        ("counts-count.tif", "bad number of strip bytes count.", {279: (SHORT, [4], 0)}),
        ("strip-past-end.tif", "unexpected end of file.", {273: (LONG, [1 << 20])}),
        ("strip-table-past-end.tif", "unexpected end of file.",
         {278: (LONG, [1]), 273: RAW(LONG, 2, 1 << 24)}),
    ]
    for name, message, tags in tag_failures:
        bad(name, message, image(2, 2, tags=tags))
    bad("too-few-codes.tif", "too few codes.", image(2, 2, tags={279: (LONG, [3])}))
    # The strip last in the file, the file one byte short of it: the byte past
    # the end is not a zero.
    at_end = len(image(2, 2, bits=16))
    bad("strip-cut-at-end.tif", "unexpected end of file.",
        image(2, 2, bits=16, tags={273: (LONG, [at_end])}) + b"\1\0\2\0\3\0\4")

    # -- Defaults and lenient tags ------------------------------------------
    two = [0, 1, 1, 0]
    reveal("bits-count3.tif", 2, 2, two, bits=1, pixels=two, tags={258: (SHORT, [1, 1, 1])})
    reveal("no-bits.tif", 2, 2, two, bits=1, pixels=two, tags={258: None})
    reveal("compression-long.tif", 2, 2, two, pixels=two, tags={259: (LONG, [5])})
    reveal("width-short.tif", 2, 2, two, pixels=two, tags={256: (SHORT, [2]), 257: (SHORT, [2])})
    reveal("rps-huge.tif", 2, 2, two, pixels=two, tags={278: (LONG, [0xFFFFFFFF])})
    reveal("no-rps.tif", 2, 2, two, pixels=two, tags={278: None})
    reveal("white-is-zero.tif", 2, 2, two, pixels=two, photometric=0)
    reveal("palette.tif", 2, 2, two, pixels=two, photometric=3)
    reveal("second-ifd-ignored.tif", 2, 2, two, pixels=two, next_ifd_at_tail=True,
           tail=image(2, 2, samples=[1, 1, 1, 1])[8:])

    # -- Depths ----------------------------------------------------------------
    for bits in (1, 2, 3, 4, 5, 7, 9, 11, 12, 13, 15):
        width, height = 5, 3
        samples = [rng.randrange(1 << bits) for _ in range(width * height)]
        samples[0] = (1 << bits) - 1
        for order in "IM":
            reveal(f"bits{bits}{order}.tif", width, height, samples, bits=bits, order=order, pixels=samples,
                   rows_per_strip=2)
    # 1 bit, width 10: two bytes a row, the low 6 bits of the second skipped.
    reveal("bits1-padding.tif", 10, 1, [1, 0, 1, 1, 0, 0, 1, 0, 1, 1], bits=1,
           strips=[bytes([0b10110010, 0b11111111])])
    # 12 bits, width 3: five bytes a row.
    reveal("bits12-width3.tif", 3, 1, [0xABC, 0xDEF, 0x123], bits=12, strips=[bytes([0xAB, 0xCD, 0xEF, 0x12, 0x30])])
    # 16 bits: the same samples from either byte order.
    samples16 = [0, 1, 255, 256, 4660, 65535]
    for order in "IM":
        c.append(Case(f"bits16{order}.tif",
                      run(fx.tiff(f"bits16{order}.tif", 3, 2, samples16, bits=16, order=order),
                          0, 256, 256, index_image(3, 2), 0, 1, 6),
                      out=raster(256, 6, [1 if v // 256 == b else 0 for v in samples16 for b in range(256)])))
    reveal("bits16-stored-order.tif", 2, 1, [0x1234, 0xFF00], pels=0xFF01, bits=16, order="M",
           strips=[bytes([0x12, 0x34, 0xFF, 0x00])])
    reveal("bits8.tif", 4, 2, [9, 8, 7, 6, 5, 4, 3, 2], pixels=[9, 8, 7, 6, 5, 4, 3, 2])

    # -- Fill order and predictor ------------------------------------------
    reveal("fill2.tif", 3, 1, [128, 64, 192], strips=[bytes([1, 2, 3])], fill_order=2)
    reveal("fill2-bits4.tif", 4, 1, [8, 0, 15, 1], bits=4, strips=[bytes([0x01, 0x8F])], fill_order=2)
    reveal("predictor8.tif", 3, 2, [10, 4, 24, 5, 5, 5], strips=[bytes([10, 250, 20, 5, 0, 0])], predictor=2)
    reveal("predictor8-width1.tif", 1, 2, [200, 100], strips=[bytes([200, 100])], predictor=2)
    smooth16 = [1000 + 7 * k for k in range(6)]
    c.append(Case("predictor16.tif",
                  run(fx.tiff("predictor16.tif", 3, 2, smooth16, bits=16, order="M", predictor=2),
                      1000, 7, 6, index_image(3, 2), 0, 1, 6),
                  out=raster(6, 6, [1 if k == b else 0 for k in range(6) for b in range(6)])))
    reveal("predictor4-wraps.tif", 4, 1, [15, 0, 1, 15], bits=4, strips=[bytes([0xF1, 0x1E])], predictor=2)

    # -- Strip layout ----------------------------------------------------------
    ten = [rng.randrange(256) for _ in range(2 * 10)]
    reveal("rps3-height10.tif", 2, 10, ten, pixels=ten, rows_per_strip=3)
    reveal("rps3-short-offsets.tif", 2, 10, ten, pixels=ten, rows_per_strip=3,
           tags={273: lambda offs: (SHORT, offs), 279: (SHORT, [6, 6, 6, 2])})
    reveal("two-short-strips-inline.tif", 2, 2, two, pixels=two, rows_per_strip=1,
           tags={273: lambda offs: (SHORT, offs), 279: (SHORT, [2, 2])})
    reveal("strips-out-of-order.tif", 2, 2, two, rows_per_strip=1,
           strips=[bytes([1, 0]), bytes([0, 1])], tags={273: lambda offs: (LONG, offs[::-1])})
    # A strip with a byte to spare warns after its last row; the image is kept.
    reveal("too-many-codes.tif", 2, 4, [1, 2, 3, 4, 5, 6, 7, 8], rows_per_strip=2,
           strips=[bytes([1, 2, 3, 4, 99]), bytes([5, 6, 7, 8, 99, 99])],
           warn="too-many-codes.tif : too many codes (warning).\n" * 2)
    c.append(fails("warning then failure in y",
                   run(fx.tiff("ok2x2.tif", 2, 2), 0, 1, 1,
                       fx.write("y-bad.tif", image(2, 2, rows_per_strip=1, strips=[b"\0\0\0", b"\0"])), 0, 1, 1),
                   "y-bad.tif : too many codes (warning).\ny-bad.tif : too few codes.\n"))
    c.append(fails("y read to its end before the size check",
                   run("ok2x2.tif", 0, 1, 1, fx.write("y-3x1.tif", image(3, 1, extra_strip_bytes=b"\0")), 0, 1, 1),
                   "y-3x1.tif : too many codes (warning).\nimage size not match.\n"))
    return c
