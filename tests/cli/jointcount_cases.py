"""jointcount: arguments, their order of testing, binning, the raster."""

from run_cases import Case, fails, program, raster
from tiffgen import image, lzw_encode

USAGE = "usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels\n"


def cases(fx):
    # 4 x 2 images.  X holds 0..7, Y holds 7..0.
    fx.tiff("x.tif", 4, 2, list(range(8)))
    fx.tiff("y.tif", 4, 2, list(range(7, -1, -1)))
    fx.tiff("wide.tif", 5, 2)
    fx.tiff("tall.tif", 4, 3)
    fx.tiff("steps.tif", 7, 1, [10, 11, 12, 22, 44, 77, 88])
    fx.tiff("zeros7.tif", 7, 1)
    fx.tiff("zero.tif", 1, 1, [0])
    fx.tiff("zero8.tif", 4, 2)
    run = program("jointcount")

    c = []
    c += [fails("usage none", run(), USAGE),
          fails("usage seven", run("x.tif", 0, 1, 8, "y.tif", 0, 1), USAGE),
          fails("usage nine", run("x.tif", 0, 1, 8, "y.tif", 0, 1, 8, 9), USAGE)]

    # Checks in their order: X, Y, sizes, xStep, yStep, xPels, yPels.
    order = [
        ("x unreadable before y", ("no.tif", 0, 0, 0, "none.tif", 0, 0, 0), "no.tif : file not found.\n"),
        ("y unreadable", ("x.tif", 0, 0, 0, "none.tif", 0, 0, 0), "none.tif : file not found.\n"),
        ("width differs before steps", ("x.tif", 0, 0, 0, "wide.tif", 0, 0, 0), "image size not match.\n"),
        ("height differs", ("x.tif", 0, 1, 1, "tall.tif", 0, 1, 1), "image size not match.\n"),
        ("xStep before yStep", ("x.tif", 0, 0.999, 0, "y.tif", 0, 0, 0), "bad pixel value step.\n"),
        ("yStep zero", ("x.tif", 0, 1, 0, "y.tif", 0, 0, 0), "bad pixel value step.\n"),
        ("step without digits", ("x.tif", 0, "step", 1, "y.tif", 0, 1, 1), "bad pixel value step.\n"),
        ("step not a number", ("x.tif", 0, 1, 1, "y.tif", 0, "nan", 1), "bad pixel value step.\n"),
        ("step before bins", ("x.tif", 0, 1, 0, "y.tif", 0, 0.5, 0), "bad pixel value step.\n"),
        ("xPels zero", ("x.tif", 0, 1, 0, "y.tif", 0, 1, 0), "bad number of pixels.\n"),
        ("xPels negative", ("x.tif", 0, 1, -5, "y.tif", 0, 1, 1), "bad number of pixels.\n"),
        ("yPels without digits", ("x.tif", 0, 1, 1, "y.tif", 0, 1, "many"), "bad number of pixels.\n"),
        ("huge bins saturate", ("x.tif", 0, 1, 4294967297, "y.tif", 0, 1, 99999999999), "memory allocation error.\n"),
    ]
    c += [fails(name, run(*args), err) for name, args, err in order]

    # Binning.
    def row(width, values):
        return raster(width, 1, values)

    c += [
        Case("two values per bin, 8 and up dropped", run("x.tif", 0, 2, 4, "zero8.tif", 0, 1, 1),
             out=row(4, [2, 2, 2, 2])),
        Case("extended precision quotient", run("steps.tif", 0, 1.1, 81, "zeros7.tif", 0, 1, 1),
             out=row(81, [2 if k == 9 else (1 if k in (10, 19, 39, 69, 79) else 0) for k in range(81)])),
        Case("negative base", run("zero.tif", -10, 2, 6, "zero.tif", 0, 1, 1), out=row(6, [0, 0, 0, 0, 0, 1])),
        Case("base far below drops everything", run("x.tif", -1e300, 1, 3, "y.tif", 0, 1, 1),
             out=row(3, [0, 0, 0])),
        Case("step 1 and lenient words", run("x.tif", " 2xyz", "1", "3.9", "y.tif", 0, "8e0", "1"),
             out=row(3, [1, 1, 1])),
        Case("one bin each", run("x.tif", 2, 3, 1, "y.tif", 0, 5, 1), out=raster(1, 1, [2])),
        Case("no position in both", run("x.tif", 0, 1, 2, "y.tif", 0, 1, 2), out=raster(2, 2, [0, 0, 0, 0])),
    ]

    # Full joint histogram and its transpose.  X and Y are each other's
    # reverse, so one bin per value puts every pixel on the anti-diagonal.
    anti_diagonal = [1 if x == 7 - y else 0 for y in range(8) for x in range(8)]
    c += [Case("joint histogram", run("x.tif", 0, 1, 8, "y.tif", 0, 2, 4),
               out=raster(8, 4, [1 if 7 - x in (2 * y, 2 * y + 1) else 0 for y in range(4) for x in range(8)])),
          Case("swapped images transpose", run("y.tif", 0, 2, 4, "x.tif", 0, 1, 8),
               out=raster(4, 8, [1 if 7 - y in (2 * x, 2 * x + 1) else 0 for y in range(8) for x in range(4)])),
          Case("reversed images give the anti-diagonal", run("x.tif", 0, 1, 8, "y.tif", 0, 1, 8),
               out=raster(8, 8, anti_diagonal))]

    # Enough rows to go round the counting workers' rings several times.
    w, h = 3, 500
    tall_xs = [(r * 7 + i) % 11 for r in range(h) for i in range(w)]
    tall_ys = [(r * 3 + 2 * i) % 5 for r in range(h) for i in range(w)]
    fx.tiff("tall-x.tif", w, h, tall_xs, rows_per_strip=7)
    fx.tiff("tall-y.tif", w, h, tall_ys, bits=16, order="M", rows_per_strip=64)
    pairs = [sum(1 for a, b in zip(tall_xs, tall_ys) if a == x and b == y) for y in range(5) for x in range(11)]
    c.append(Case("many rows", run("tall-x.tif", 0, 1, 11, "tall-y.tif", 0, 1, 5), out=raster(11, 5, pairs)))

    # X and Y are read at the same time, but their messages come out as if X
    # were read first: all of X's, then Y's, and none of Y's when X fails.
    wide, tall = 1000, 3000  # X is still being read when Y speaks
    row = bytes(wide)
    warn_late = lambda name: fx.write(name, image(wide, tall, rows_per_strip=tall // 2, extra_strip_bytes=b"\0"))
    fail_late = lambda name: fx.write(name, image(wide, tall, tags={279: (4, [wide * tall - 1])}))
    warn_early = fx.write("warn-early.tif",
                          image(wide, tall, rows_per_strip=1, strips=[row + b"\0"] + [row] * (tall - 1)))
    fail_early = fx.write("fail-early.tif",
                          image(wide, tall, rows_per_strip=1, strips=[row + b"\0"] + [b""] * (tall - 1)))
    reading_order = [
        ("x warns late, y warns early", warn_late("xw.tif"), warn_early, 0,
         "xw.tif : too many codes (warning).\nwarn-early.tif : too many codes (warning).\n"),
        ("x fails late, y fails early", fail_late("xf.tif"), fail_early, 1, "xf.tif : too few codes.\n"),
        ("x fails late, y missing", "xf.tif", "missing.tif", 1, "xf.tif : too few codes.\n"),
        ("x warns late, y warns then fails", "xw.tif", fail_early, 1,
         "xw.tif : too many codes (warning).\nfail-early.tif : too many codes (warning).\n"
         "fail-early.tif : too few codes.\n"),
        ("x warns late, sizes differ", "xw.tif", fx.tiff("small.tif", wide, 2), 1,
         "xw.tif : too many codes (warning).\nimage size not match.\n"),
    ]
    for name, xt, yt, status, err in reading_order:
        c.append(Case(name, run(xt, 0, 1, 1, yt, 0, 1, 1), out=raster(1, 1, [wide * tall]) if status == 0 else "",
                      err=err, status=status))

    # A full disk is a failure, not a success.
    c.append(Case("output to a full device", run("x.tif", 0, 1, 8, "y.tif", 0, 1, 8), stdout_to="/dev/full",
                  err="output write error.\n", status=1))
    # A histogram far larger than a cache is counted another way; the counts
    # must be the same.  1100 x 1000 bins, rows of X and Y from scrambled
    # values, some of them outside the bins (in the spare counter).
    width, height = 97, 23
    xs = [(i * 389 + 7) % 1150 for i in range(width * height)]
    ys = [(i * 211 + i // 5) % 1040 for i in range(width * height)]
    fx.tiff("scrambled-x.tif", width, height, xs, bits=16, rows_per_strip=5)
    fx.tiff("scrambled-y.tif", width, height, ys, bits=16, rows_per_strip=3)
    counts = [0] * (1100 * 1000)
    for x, y in zip(xs, ys):
        if x < 1100 and y < 1000:
            counts[y * 1100 + x] += 1
    c.append(Case("large histogram counts every pair", run("scrambled-x.tif", 0, 1, 1100, "scrambled-y.tif", 0, 1, 1000),
                  out=raster(1100, 1000, counts)))

    # A ring of 26 rows (rows 20000 wide), not a whole number of hand-overs,
    # wrapped twice.  One image plain, the other LZW, each first as X and then
    # as Y, so that either read runs ahead and does the counting.
    width, height = 20000, 60
    plain_values = [(r * 7 + i * 3) % 11 for r in range(height) for i in range(width)]
    lzw_values = [(r * 5 + i) % 13 for r in range(height) for i in range(width)]
    plain = fx.tiff("wide-plain.tif", width, height, plain_values, rows_per_strip=8)
    lzw = fx.tiff("wide-lzw.tif", width, height, lzw_values, rows_per_strip=5, compression=5, encode=lzw_encode)
    by_plain_lzw, by_lzw_plain = [0] * (11 * 13), [0] * (13 * 11)
    for p, q in zip(plain_values, lzw_values):
        by_plain_lzw[q * 11 + p] += 1
        by_lzw_plain[p * 13 + q] += 1
    c += [Case("wide rows, plain X, LZW Y", run(plain, 0, 1, 11, lzw, 0, 1, 13), out=raster(11, 13, by_plain_lzw)),
          Case("wide rows, LZW X, plain Y", run(lzw, 0, 1, 13, plain, 0, 1, 11), out=raster(13, 11, by_lzw_plain))]
    # Y fails in its last strip, after most pairs are counted: nothing shown.
    strips = [bytes(tall_xs[k:k + 21]) for k in range(0, len(tall_xs), 21)]
    cut = fx.tiff("tall-cut.tif", w, h, rows_per_strip=7, strips=strips[:-1] + [strips[-1][:4]])
    c.append(fails("tall Y cut in its last strip", run("tall-x.tif", 0, 1, 11, cut, 0, 1, 11),
                   f"{cut} : too few codes.\n"))
    return c
