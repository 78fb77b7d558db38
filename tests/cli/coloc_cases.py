"""coloc: arguments, the order of the checks, messages, one table by hand."""

from run_cases import Case, fails, program, raster, tiffgen

USAGE = ("usage : coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S] [--plot FILE.png] "
         "[--plot-size N] [--report FILE.html] [--channels A,B] [--frame N] [--per-frame] [--help] [--version] X [Y]\n")
HEADER = ("label\tpixels\tmean_x\tmean_y\tpearson\tspearman\tkendall_tau_b\tmanders_m1\tmanders_m2\toverlap\tk1\t"
          "k2\ticq\tcostes_slope\tcostes_intercept\tthreshold_x\tthreshold_y\tpearson_below\tpearson_above\ttm1\t"
          "tm2\n")
# x = (1, 2), y = (2, 4): the regression is y = 2x, T1 = 2 (below holds one
# pixel), T2 = 4; each side holds one pixel, so neither has a Pearson's r.
TWICE = "0\t2\t1.5\t3\t1\t1\t1\t1\t1\t1\t2\t0.5\t0.5\t2\t0\t2\t4\tnan\tnan\t1\t1\n"
SIZE = "image size not match.\n"


def cases(fx):
    run = program("coloc")
    fx.tiff("x.tif", 2, 1, [1, 2])
    fx.tiff("y.tif", 2, 1, [2, 4], bits=16, order="M")
    fx.tiff("long.tif", 2, 1, [1, 2], extra_strip_bytes=b"\0")
    fx.tiff("ylong.tif", 2, 1, [2, 4], bits=16, extra_strip_bytes=b"\0")
    fx.tiff("yshort.tif", 2, 1, bits=16, strips=[b"\0\2\0"])
    fx.tiff("wide.tif", 3, 1)
    fx.tiff("x3.tif", 3, 1, [1, 2, 3])
    fx.tiff("tall.tif", 2, 2)
    labels_tiff = tiffgen.image(2, 1, [0, 4])
    fx.write("labels.tif", labels_tiff)
    fx.tiff("llong.tif", 2, 1, [0, 4], extra_strip_bytes=b"\0")
    fx.write("labels.txt", "2\t1\t5\n5\n-1\n")
    fx.write("header.txt", "2 one 5\n5\n-1\n")
    fx.write("word.txt", "2\t1\t5\n5\nfive\n")
    fx.write("few.txt", "2\t1\t5\n5\n")
    fx.write("many.txt", "2\t1\t5\n5\n-1\n\n7\n")
    fx.write("small.txt", "1\t1\t5\n5\n")
    fx.write("huge.txt", "2\t1\t5\n5\n-9223372036854775809\n")
    for d, values in (("sx", [1, 2]), ("sy", [2, 4])):
        fx.tiff(f"{d}/a.tif", 2, 1, values)
        fx.tiff(f"{d}/b.tif", 1, 1, [3])
    fx.tiff("sy_short/a.tif", 2, 1, [2, 4])
    fx.tiff("sy_wide/a.tif", 2, 1, [2, 4])
    fx.tiff("sy_wide/b.tif", 2, 1, [6, 6])
    fx.mkdir("empty")
    # Label slices as text rasters, one as a TIFF image.
    fx.write("sl/a.txt", raster(2, 1, [-3, 7]))
    fx.tiff("sl/b.tif", 1, 1, [7])
    fx.write("sl_bad/a.txt", raster(2, 1, [-3, 7]))
    fx.write("sl_bad/b.txt", "1\t1\t7\nseven\n")

    c = [fails("usage none", run(), USAGE),
         fails("usage one", run("x.tif"), USAGE),
         fails("usage three", run("x.tif", "y.tif", "z.tif"), USAGE),
         fails("usage after good options", run("--block", "2", "x.tif"), USAGE)]
    # A bad option is named, the first one on the command line.
    c += [fails("unknown option", run("--bins", "x.tif", "y.tif"), "--bins : unknown option.\n"),
          fails("unknown option with a value", run("--bins=3", "x.tif", "y.tif"), "--bins : unknown option.\n"),
          fails("unknown short option", run("-q", "x.tif", "y.tif"), "-q : unknown option.\n"),
          fails("an operand to an option without one", run("--help=1"), "--help : takes no operand.\n"),
          fails("labels without a file", run("x.tif", "y.tif", "--labels"), "--labels : missing operand.\n"),
          fails("the first bad option", run("--block", "0", "--bins", "x.tif", "y.tif"),
                "--block : B must be a whole number from 1 to 18446744073709551615.\n")]
    for bad in ("1", "1,", ",2", "a,b", "1,nan", "1,inf", "1,2,3", "1;2", " 1,2", "+1,2", "15 %,1", "otsu2,1",
                "1,-5%", "150%,otsu", "1,100.0000001%", "costes", "Otsu,1", "%,1"):
        c.append(fails(f"thresholds {bad!r}", run("--thresholds", bad, "x.tif", "y.tif"),
                       "--thresholds : T1 and T2 must each be a finite real, P% (P from 0 to 100, at most 6 "
                       "decimals), otsu or costes.\n"))
    c += [Case("version", run("--version"), out="coloc 0.1\n"),
          fails("version onto a full output", run("--version"), "output write error.\n", stdout_to="/dev/full"),
          fails("help onto a full output", run("--help"), "output write error.\n", stdout_to="/dev/full"),
          fails("the table onto a full output", run("x.tif", "y.tif"), "output write error.\n",
                stdout_to="/dev/full"),
          Case("a table by hand", run("x.tif", "y.tif"), out=HEADER + TWICE),
          Case("options after the images", run("x.tif", "y.tif", "--thresholds", "0,0"),
               out=HEADER + "0\t2\t1.5\t3\t1\t1\t1\t1\t1\t1\t2\t0.5\t0.5\t2\t0\t0\t0\tnan\t1\t1\t1\n"),
          Case("thresholds costes,costes are Costes' own", run("--thresholds", "costes,costes", "x.tif", "y.tif"),
               out=HEADER + TWICE),
          # T1 = 50% of 2 = 1, T2 = Otsu's of {2, 4} = 4: M1 = 2/3, M2 = 1.
          Case("thresholds 50%,otsu", run("--thresholds", "50%,otsu", "x.tif", "y.tif"),
               out=HEADER + "0\t2\t1.5\t3\t1\t1\t1\t0.6666666666666666\t1\t1\t2\t0.5\t0.5\t2\t0\t1\t4\tnan\tnan\t"
                   "0.6666666666666666\t1\n"),
          Case("a warning, then the table", run("long.tif", "y.tif"),
               err="long.tif : too many codes (warning).\n", out=HEADER + TWICE),
          Case("labels: one pixel, label 4", run("--labels", "labels.tif", "x.tif", "y.tif"),
               out=HEADER + "4\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\n"),
          Case("labels as a text raster, in increasing order", run("--labels", "labels.txt", "x.tif", "y.tif"),
               out=HEADER + "-1\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\n" + "5\t1\t1\t2\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\tnan\n"),
          Case("labels from standard input, a text raster", run("--labels", "/dev/stdin", "x.tif", "y.tif"),
               stdin="2\t1\t5\n5\n-1\n",
               out=HEADER + "-1\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\n" + "5\t1\t1\t2\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\tnan\n"),
          Case("labels from standard input, a TIFF image", run("--labels", "/dev/stdin", "x.tif", "y.tif"),
               stdin=labels_tiff,
               out=HEADER + "4\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\t"
                   "nan\n"),
          fails("labels from standard input, a bad header before much more",
                run("--labels", "/dev/stdin", "x.tif", "y.tif"), "/dev/stdin:1: bad header.\n",
                stdin="2 x 5\n" + "5\n" * 500000),
          fails("labels from standard input, cut short", run("--labels", "/dev/stdin", "x.tif", "y.tif"),
                "/dev/stdin:3: too few values.\n", stdin="2\t1\t5\n5"),
          Case("a stack adds its slices", run("sx", "sy"),
               out=HEADER + "0\t3\t2\t3\t0.5\t0.5\t0.3333333333333333\t1\t1\t0.9429541672723837\t1.3571428571428572\t"
                   "0.6551724137931034\t-0.16666666666666666\t1\t1\t2\t3\tnan\t-1\t1\t1\n"),
          # Two of three pixels on the same side of both means: icq is 2/3 - 1/2
          # made by one division, 1/6.
          Case("icq rounded once", run("x3.tif", "x3.tif"),
               out=HEADER + "0\t3\t2\t2\t1\t1\t1\t1\t1\t1\t1\t1\t0.16666666666666666\t1\t0\t2\t2\tnan\t1\t1\t1\n")]

    # Without labels Y is read a row at a time into the distribution: its
    # warnings, failures and size are still reported as for a whole image.
    c += [Case("Y's warning, then the table", run("x.tif", "ylong.tif"),
               err="ylong.tif : too many codes (warning).\n", out=HEADER + TWICE),
          fails("Y fails part read", run("x.tif", "yshort.tif"), "yshort.tif : too few codes.\n"),
          fails("Y unreadable, no labels", run("x.tif", "none.tif"), "none.tif : file not found.\n"),
          fails("Y's warning, then its size", run("tall.tif", "ylong.tif"),
                "ylong.tif : too many codes (warning).\n" + SIZE)]

    # With labels the three images are read at once: their messages still
    # come as if one were read after the other, none after a failure.
    W = " : too many codes (warning).\n"
    c += [Case("warnings of X, Y and the labels, in their order", run("--labels", "llong.tif", "long.tif", "ylong.tif"),
               err=f"long.tif{W}ylong.tif{W}llong.tif{W}",
               out=HEADER + "4\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\n"),
          fails("X fails: no word of Y or the labels", run("--labels", "llong.tif", "none.tif", "ylong.tif"),
                "none.tif : file not found.\n"),
          fails("Y fails after X's warning: no word of the labels", run("--labels", "llong.tif", "long.tif", "yshort.tif"),
                f"long.tif{W}yshort.tif : too few codes.\n"),
          fails("the labels fail after X's and Y's warnings", run("--labels", "yshort.tif", "long.tif", "ylong.tif"),
                f"long.tif{W}ylong.tif{W}yshort.tif : too few codes.\n")]

    # Each check in its order: X, Y, the labels, then the sizes.
    c += [fails("x unreadable first", run("--labels", "no.tif", "none.tif", "no.tif"), "none.tif : file not found.\n"),
          fails("y unreadable", run("--labels", "no.tif", "x.tif", "none.tif"), "none.tif : file not found.\n"),
          fails("labels unreadable", run("--labels", "none.tif", "x.tif", "wide.tif"), "none.tif : file not found.\n"),
          fails("width differs", run("x.tif", "wide.tif"), SIZE),
          fails("height differs", run("x.tif", "tall.tif"), SIZE),
          fails("labels' size differs", run("--labels", "tall.tif", "x.tif", "y.tif"), SIZE),
          fails("text labels' size differs", run("--labels", "small.txt", "x.tif", "y.tif"), SIZE),
          fails("text labels: bad header", run("--labels", "header.txt", "x.tif", "y.tif"),
                "header.txt:1: bad header.\n"),
          fails("text labels: not an integer", run("--labels", "word.txt", "x.tif", "y.tif"),
                "word.txt:3: not an integer.\n"),
          fails("text labels: too few", run("--labels", "few.txt", "x.tif", "y.tif"), "few.txt:3: too few values.\n"),
          fails("text labels: too many", run("--labels", "many.txt", "x.tif", "y.tif"),
                "many.txt:5: too many values.\n"),
          fails("text labels: beyond 64 bits", run("--labels", "huge.txt", "x.tif", "y.tif"),
                "huge.txt:3: label out of range.\n"),
          fails("series of unequal length", run("sx", "sy_short"), SIZE),
          fails("a slice pair of unequal size", run("sx", "sy_wide"), SIZE),
          fails("label slices of another count", run("--labels", "sy_short", "sx", "sy"), SIZE),
          fails("an empty series", run("sx", "empty"), "empty : no image file name.\n"),
          fails("a bad text-raster label slice", run("--labels", "sl_bad", "sx", "sy"),
                "sl_bad/b.txt:2: not an integer.\n")]
    c.append(Case("label slices as text rasters", run("--labels", "sl", "sx", "sy"),
                  out=HEADER + "-3\t1\t1\t2\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\t"
                      "nan\n" + "7\t2\t2.5\t3.5\t-1\t-1\t-1\t1\t1\t0.9429903335828895\t1.3076923076923077\t0.68\t-0.5\tnan\t"
                      "nan\tnan\tnan\tnan\tnan\tnan\tnan\n"))
    return c
