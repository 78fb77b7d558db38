"""coloc --randomize and --plot: their arguments, columns and messages."""

import os

from coloc_cases import HEADER, TWICE, USAGE
from run_cases import Case, fails, program

RANDOM = "\trandom_rounds\trandom_pearson_mean\trandom_pearson_sd\tp_value\n"


def cases(fx):
    run = program("coloc")
    fx.tiff("x.tif", 2, 1, [1, 2])
    fx.tiff("y.tif", 2, 1, [2, 4], bits=16, order="M")
    # 4 x 2: two 2 x 2 blocks, the same in X and Y but for one pixel, so
    # that swapping them lowers r and one round in two keeps the identity.
    fx.tiff("bx.tif", 4, 2, [1, 1, 5, 5, 1, 1, 5, 5])
    fx.tiff("by.tif", 4, 2, [1, 1, 5, 5, 1, 2, 5, 5])

    c = []
    for option, bad in (("--randomize", "-1"), ("--randomize", "1.5"), ("--randomize", ""), ("--randomize", "+3"),
                        ("--randomize", "18446744073709551616"), ("--block", "0"), ("--block", "x"),
                        ("--seed", "-1"), ("--seed", "18446744073709551616"), ("--plot-size", "0"),
                        ("--plot-size", "4294967296"), ("--plot", "")):
        c.append(fails(f"{option} {bad!r}", run(option, bad, "x.tif", "y.tif"), USAGE))
    c += [Case("no test, no columns; block and seed alone change nothing", run("--block", "1", "--seed", "9", "x.tif",
                                                                             "y.tif"), out=HEADER + TWICE),
          Case("fewer than 2 blocks: nan", run("--randomize", "10", "x.tif", "y.tif"),
               out=HEADER.removesuffix("\n") + RANDOM + TWICE.removesuffix("\n") + "\tnan\tnan\tnan\tnan\n"),
          Case("one pixel blocks: two of them", run("--randomize", "1", "--block", "1", "x.tif", "y.tif"),
               out=HEADER.removesuffix("\n") + RANDOM + TWICE.removesuffix("\n") + "\t1\t1\tnan\t1\n")]
    if os.environ.get("QS_COLOC_PLOT") == "0":  # a build without libpng
        return c + [fails("no picture without PNG support", run("--plot", "p.png", "x.tif", "y.tif"),
                          "p.png : no PNG support in this build.\n")]
    c += [fails("a picture that cannot be made", run("--plot", "none/p.png", "x.tif", "y.tif"),
                "none/p.png : file not open.\n"),
          fails("input errors come before the picture", run("--plot", "p.png", "x.tif", "none.tif"),
                "none.tif : file not found.\n")]
    return c
