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
    rounds = "--randomize : N must be a whole number from 0 to 4294967295.\n"
    block = "--block : B must be a whole number from 1 to 18446744073709551615.\n"
    seed = "--seed : S must be a whole number from 0 to 18446744073709551615.\n"
    side = "--plot-size : N must be a whole number from 100 to 8192.\n"
    for option, bad, err in (("--randomize", "-1", rounds), ("--randomize", "1.5", rounds), ("--randomize", "", rounds),
                             ("--randomize", "+3", rounds), ("--randomize", "4294967296", rounds),
                             ("--randomize", str(2 ** 60), rounds), ("--randomize", "18446744073709551616", rounds),
                             ("--block", "0", block), ("--block", "x", block), ("--seed", "-1", seed),
                             ("--seed", "18446744073709551616", seed), ("--plot-size", "0", side),
                             ("--plot-size", "99", side), ("--plot-size", "8193", side),
                             ("--plot-size", "4294967296", side), ("--plot", "", "--plot : the file name is empty.\n"),
                             ("--plot", "-", "--plot : the picture cannot go to standard output.\n")):
        c.append(fails(f"{option} {bad!r}", run(option, bad, "x.tif", "y.tif"), err))
    c.append(fails("the usage line after good options", run("--randomize", "4294967295", "x.tif"), USAGE))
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
                "none.tif : file not found.\n"),
          # The picture is kept only once the table is out: after a failed
          # table, p.png is not there to be read as labels.
          fails("no picture kept after a failed table", run("--plot", "p.png", "x.tif", "y.tif"),
                "output write error.\n", stdout_to="/dev/full"),
          fails("the picture of a failed run is gone", run("--labels", "p.png", "x.tif", "y.tif"),
                "p.png : file not found.\n")]
    return c
