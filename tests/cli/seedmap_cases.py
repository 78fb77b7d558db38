"""seedmap: arguments and their order of testing, point files, ties, the
boundary overlay, standard input."""

from run_cases import Case, fails, program, raster

USAGE = "usage : seedmap xPels yPels initial.txt {boundary.txt}\n"


def cases(fx):
    fx.write("two.txt", "0 0 1\n2 0 2\n")
    fx.write("zero_one.txt", "0 0 0\n3 0 1\n")
    fx.write("empty.txt", "")

    seedmap = program("seedmap")

    def run(*args, stdin=None, out="", name):
        return Case(name, seedmap(*args), out=out, stdin=stdin)

    def row(values):
        return raster(len(values), 1, values)

    def fail(name, args, err, stdin=None):
        return fails(name, seedmap(*args), err, stdin=stdin)

    c = []
    # Arguments, in their order of testing.
    c += [
        fail("usage none", [], USAGE),
        fail("usage two", [3, 1], USAGE),
        fail("usage five", [3, 1, "two.txt", "two.txt", "x"], USAGE),
        fail("width zero before a missing file", [0, 1, "none.txt"], "bad map size.\n"),
        fail("width without digits", ["wide", 1, "two.txt"], "bad map size.\n"),
        fail("height zero", [4, 0, "two.txt"], "bad map size.\n"),
        fail("height negative", [4, -2, "two.txt"], "bad map size.\n"),
        fail("map too large before a missing file", [99999999999, 99999999999, "none.txt"],
             "image memory allocation error.\n"),
        fail("missing seed file", [3, 1, "none.txt", "none2.txt"], "none.txt : file not found.\n"),
        fail("empty seed file", [3, 1, "empty.txt"], "no Voronoi point.\n"),
        fail("heading line first", [3, 1, fx.write("heading.txt", "x y label\n0 0 1\n")], "no Voronoi point.\n"),
        fail("empty line first", [3, 1, fx.write("blank.txt", "\n0 0 1\n")], "no Voronoi point.\n"),
        fail("negative label first", [3, 1, fx.write("neg.txt", "0 0 -1\n0 0 1\n")], "no Voronoi point.\n"),
        fail("missing boundary file after the fill", [3, 1, "two.txt", "none.txt"], "none.txt : file not found.\n"),
        fail("no seed on standard input", [3, 1, "-"], "no Voronoi point.\n", stdin=""),
    ]

    # The fill.
    c += [
        run(3, 1, "two.txt", out=row([1, 2, 2]), name="tie goes to the later seed"),
        run(3, 1, fx.write("ext.txt", "1.7 0 1\n0.3 0 2\n"), out=row([2, 1, 1]),
            name="extended precision decides"),
        run(2, 2, fx.write("one.txt", "100 -100 9\n"), out=raster(2, 2, [9, 9, 9, 9]), name="single seed"),
        run(3, 2, fx.write("dup.txt", "0 0 1\n2 1 2\n0 0 3\n"), out=raster(3, 2, [3, 3, 2, 3, 2, 2]),
            name="same position, the later seed"),
        run(4, 1, fx.write("far.txt", "1e6 0.5 1\n-1e9 0 2\n"), out=row([1, 1, 1, 1]),
            name="a far seed owns what is nearest to it"),
        run(1, 3, fx.write("column.txt", "0 2.6 4\n5 0 1\n"), out=raster(1, 3, [4, 4, 4]), name="one column"),
        run(3, 1, fx.write("lenient.txt", "  0\t0  3.7 trailing words\n2 0 5 # comment\n"), out=row([3, 5, 5]),
            name="label read as an integer, rest of the line ignored"),
        run(3, 1, fx.write("stop.txt", "0 0 1\n1 0\n2 0 2\n"), out=row([1, 1, 1]),
            name="a short line ends the seeds"),
        run(3, 1, fx.write("stopneg.txt", "0 0 1\n2 0 -5\n2 0 2\n"), out=row([1, 1, 1]),
            name="a negative label ends the seeds"),
        run(3, 1, fx.write("long.txt", "0 0 5" + " " * 1018 + "tail\n2 0 7\n"), out=row([5, 5, 5]),
            name="a long line is read in pieces of 1023"),
        run(" 3x", "1.9", "two.txt", out=row([1, 2, 2]), name="lenient map size"),
        run(3, 1, fx.write("nan.txt", "0 0 1\nnan 0 2\n"), out=row([2, 2, 2]),
            name="a last seed without a position keeps every pixel"),
        run(3, 1, fx.write("inf.txt", "inf 0 1\n2 0 2\n-inf 0 3\n"), out=row([2, 2, 2]),
            name="infinite seeds lose to finite ones"),
    ]

    # The boundary overlay.
    def overlay(name, width, boundary, values, seeds="zero_one.txt"):
        path = fx.write(name.replace(" ", "_") + ".txt", boundary)
        return run(width, 1, seeds, path, out=row(values), name=name)

    c += [
        overlay("boundary maximum", 4, "2 0 7\n", [0, 0, 7, 1]),
        overlay("all zero has maximum 0", 2, "1 0 0\n", [0, 0], seeds=fx.write("zeros.txt", "0 0 0\n")),
        overlay("columns round half up in extended precision", 5,
                "-0.6 0 5\n2.5 0 6\n2.49 0 7\n0.49999999999999994 0 8\n", [8, 0, 7, 6, 1]),
        overlay("just above -1.5 goes to column 0", 4, "-1.2 0 9\n-1.4999999999999998 0 8\n", [8, 0, 1, 1]),
        overlay("-1.5 ends the overlay", 4, "-1.5 0 9\n1 0 9\n", [0, 0, 1, 1]),
        overlay("xPels - 0.5 ends the overlay", 4, "1 0 9\n3.5 0 9\n2 0 9\n", [0, 9, 1, 1]),
        overlay("row outside ends the overlay", 4, "1 -0.5 9\n1 0.5 8\n2 0 7\n", [0, 9, 1, 1]),
        overlay("label 0 is written, -1 ends", 4, "3 0 0\n2 0 -1\n0 0 9\n", [0, 0, 1, 0]),
        overlay("later line overwrites", 4, "1 0 4\n1 0 5\n", [0, 5, 1, 1]),
        overlay("huge and not-a-number end the overlay", 4, "1 0 4\n1e10 0 5\n2 0 6\n", [0, 4, 1, 1]),
        overlay("not-a-number ends the overlay", 4, "1 0 4\nnan 0 5\n2 0 6\n", [0, 4, 1, 1]),
    ]

    # Standard input.
    c += [
        run(3, 1, "-", stdin="0 0 1\n2 0 2\n", out=row([1, 2, 2]), name="seeds from standard input"),
        run(3, 1, "-whatever", stdin="0 0 4\n", out=row([4, 4, 4]), name="any argument starting with a minus"),
        run(4, 1, "-", "-", stdin="0 0 0\n3 0 1\nend of seeds\n2 0 7\n", out=row([0, 0, 7, 1]),
            name="both on standard input, split by the line that ended the seeds"),
        run(4, 1, "-", "-", stdin="0 0 0\n3 0 1\n-1 -1 -1\n", out=row([0, 0, 1, 1]),
            name="nothing after the separator"),
        run(4, 1, "-", "two.txt", stdin="3 0 1\n", out=row([1, 1, 2, 1]), name="seeds on standard input, boundary file"),
    ]
    return c
