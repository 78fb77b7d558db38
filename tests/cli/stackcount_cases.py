"""stackcount: series listed and checked first, slices paired by position in
byte order, smaller slices padded with zeros, one histogram over all pairs."""

from run_cases import Case, fails, program, raster

USAGE = "usage : stackcount xDir xBase xStep xPels yDir yBase yStep yPels\n"


def cases(fx):
    run = program("stackcount")

    def cells(width, height, counts):
        """A raster of zeros but for the {(row, column): count} given."""
        return raster(width, height, [counts.get((r, i), 0) for r in range(height) for i in range(width)])

    # One slice each, as jointcount's 4 x 2 images: X holds 0..7, Y 7..0.
    fx.tiff("one_x/x.tif", 4, 2, list(range(8)))
    fx.tiff("one_y/y.tif", 4, 2, list(range(7, -1, -1)))
    fx.tiff("x.tif", 4, 2, list(range(8)))
    fx.tiff("y.tif", 4, 2, list(range(7, -1, -1)))

    # s1, s2, s10 hold their number; their byte order is s1, s10, s2.
    for n in (1, 2, 10):
        fx.tiff(f"named_x/s{n}.tif", 1, 1, [n])
    for k, name in enumerate(("a", "b", "c")):
        fx.tiff(f"named_y/{name}.tif", 1, 1, [k])

    # Mixed sizes: X holds a 4 x 2 and a 2 x 3 slice of 5s, Y two 4 x 3
    # slices of 1s, so both series are 4 x 3.  X is padded with 4 + 6 zeros.
    fx.tiff("mixed_x/a.tif", 4, 2, [5] * 8)
    fx.tiff("mixed_x/b.tif", 2, 3, [5] * 6)
    fx.tiff("mixed_y/a.tif", 4, 3, [1] * 12)
    fx.tiff("mixed_y/b.tif", 4, 3, [1] * 12)
    # 8-bit against 16-bit slices: values binned as stored.
    fx.tiff("deep_x/a.tif", 2, 1, [3, 200], bits=8)
    fx.tiff("deep_y/a.tif", 2, 1, [1000, 60000], bits=16, order="M")

    for name in ("a", "b"):
        fx.tiff(f"two/{name}.tif", 4, 2)
    fx.tiff("wide/a.tif", 5, 2)
    fx.tiff("tall/a.tif", 4, 3)
    fx.mkdir("empty")
    fx.tiff("text/a.tif", 4, 2)
    fx.write("text/readme.txt", "not an image\n")
    fx.tiff("short/a.tif", 4, 2, strips=[b"\0" * 7])
    fx.tiff("long/a.tif", 4, 2, extra_strip_bytes=b"\0")
    fx.tiff("-d/a.tif", 4, 2, list(range(8)))

    c = [fails("usage none", run(), USAGE),
         fails("usage nine", run("one_x", 0, 1, 8, "one_y", 0, 1, 8, 9), USAGE)]

    # jointcount's result for one slice on each side.
    joint = cells(8, 4, {(y, x): 1 for x in range(8) for y in range(4) if 7 - x in (2 * y, 2 * y + 1)})
    c += [Case("one slice each as jointcount", run("one_x", 0, 1, 8, "one_y", 0, 2, 4), out=joint),
          Case("jointcount on the same images", program("jointcount")("x.tif", 0, 1, 8, "y.tif", 0, 2, 4),
               out=joint)]

    c += [Case("pairs by position in byte order", run("named_x", 0, 1, 11, "named_y", 0, 1, 3),
               out=cells(11, 3, {(0, 1): 1, (1, 10): 1, (2, 2): 1}))]

    c += [Case("padding zeros fall into bin 0", run("mixed_x", 0, 1, 6, "mixed_y", 0, 1, 2),
               out=cells(6, 2, {(1, 0): 10, (1, 5): 14})),
          Case("padding zeros without a bin", run("mixed_x", 1, 1, 5, "mixed_y", 0, 1, 2),
               out=cells(5, 2, {(1, 4): 14})),
          Case("8-bit against 16-bit", run("deep_x", 0, 100, 3, "deep_y", 0, 1000, 61),
               out=cells(3, 61, {(1, 0): 1, (60, 2): 1}))]

    # Checks in their order: series X, series Y, sizes and counts, axes.
    order = [
        ("x missing before y", ("nowhere", 0, 0, 0, "nothing", 0, 0, 0), "nowhere : directory not open.\n"),
        ("y missing", ("two", 0, 0, 0, "nothing", 0, 0, 0), "nothing : directory not open.\n"),
        ("x empty", ("empty", 0, 1, 1, "two", 0, 1, 1), "empty : no image file name.\n"),
        ("non-image file before the axes", ("text", 0, 0, 0, "two", 0, 0, 0), "text/readme.txt : bad magic number.\n"),
        ("slice counts differ", ("two", 0, 0, 0, "one_y", 0, 0, 0), "image size not match.\n"),
        ("widths differ", ("two", 0, 1, 1, "wide", 0, 1, 1), "image size not match.\n"),
        ("heights differ", ("one_y", 0, 1, 1, "tall", 0, 1, 1), "image size not match.\n"),
        ("xStep", ("one_x", 0, 0.5, 0, "one_y", 0, 0, 0), "bad pixel value step.\n"),
        ("yStep", ("one_x", 0, 1, 0, "one_y", 0, 0, 0), "bad pixel value step.\n"),
        ("xPels", ("one_x", 0, 1, 0, "one_y", 0, 1, 0), "bad number of pixels.\n"),
        ("yPels", ("one_x", 0, 1, 1, "one_y", 0, 1, "none"), "bad number of pixels.\n"),
        ("counters too many", ("one_x", 0, 1, 2147483647, "one_y", 0, 1, 2147483647), "memory allocation error.\n"),
        ("slice cut short", ("one_x", 0, 1, 1, "short", 0, 1, 1), "short/a.tif : too few codes.\n"),
    ]
    c += [fails(name, run(*args), err) for name, args, err in order]

    c += [Case("warning and the result", run("long", 0, 1, 1, "one_y", 0, 8, 1),
               err="long/a.tif : too many codes (warning).\n", out=raster(1, 1, [8])),
          Case("directory named like an option", run("-d", 0, 1, 8, "one_y", 0, 2, 4), out=joint)]

    # Messages in slice order: X n before Y n before X n + 1, a fatal one last.
    def series(name, kinds):
        for n, kind in enumerate(kinds):
            if kind == "cut":
                fx.tiff(f"{name}/s{n}.tif", 4, 2, strips=[b"\0" * 7])
            else:
                fx.tiff(f"{name}/s{n}.tif", 4, 2, extra_strip_bytes=b"\0" if kind == "warn" else b"")
    series("order_x", ["ok", "warn", "warn", "ok"])
    series("order_y", ["warn", "ok", "warn", "warn"])
    series("fatal_x", ["warn", "ok", "cut", "warn"])

    def warned(*paths):
        return "".join(f"{p} : too many codes (warning).\n" for p in paths)
    c += [Case("warnings in slice order", run("order_x", 0, 1, 1, "order_y", 0, 1, 1),
               err=warned("order_y/s0.tif", "order_x/s1.tif", "order_x/s2.tif", "order_y/s2.tif", "order_y/s3.tif"),
               out=raster(1, 1, [32])),
          fails("warnings then a slice cut short", run("fatal_x", 0, 1, 1, "order_y", 0, 1, 1),
                warned("fatal_x/s0.tif", "order_y/s0.tif") + "fatal_x/s2.tif : too few codes.\n")]

    # A directory path of more than 1024 characters.
    deep = fx.long_path(1024)
    fx.tiff(deep + "/x.tif", 4, 2, list(range(8)))
    fx.write(deep + "-bad/x.tif", "II*\0")
    c += [Case("long directory path", run(deep, 0, 1, 8, "one_y", 0, 2, 4), out=joint),
          fails("long path in a message", run(deep + "-bad", 0, 1, 8, "one_y", 0, 2, 4),
                deep + "-bad/x.tif : unexpected end of file.\n")]
    return c
