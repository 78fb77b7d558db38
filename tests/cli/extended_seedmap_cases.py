"""seedmap: nearest seeds and boundary columns decided at the last bit of the
80-bit extended format.  The expected labels are those of the x87 unit; the
same table run on other machines (arm64 under qemu-user) shows that they
decide alike.  Where a 113-bit or a 53-bit format would decide otherwise, the
comment says so."""

from run_cases import Case, raster


def cases(fx):
    c = []
    # Two seeds at squared distances 25 + 30d + 9d^2 and 25 + 30d + 25d^2
    # from pixel (0, 0).  With d = 2^-33 the 80-bit sums are equal and the
    # later seed wins (with 113 bits the first is nearer); with d = 2^-28 they
    # are apart and the first seed wins (in doubles they tie).
    def near_tie(d, negative=False):
        sign = -1 if negative else 1
        return f"{sign * (5 + 3 * d)!r} 0 2\n{sign * (3 + 5 * d)!r} 4 1\n"

    def seedmap(name, width, height, seeds, values, boundary=None):
        args = ["seedmap", width, height, fx.write(name.replace(" ", "_") + ".txt", seeds)]
        if boundary is not None:
            args.append(fx.write(name.replace(" ", "_") + "_boundary.txt", boundary))
        return Case(name, args, out=raster(width, height, values))

    c += [
        seedmap("80-bit tie, later seed", 1, 1, near_tie(2 ** -33), [1]),
        seedmap("80-bit tie, seeds swapped", 1, 1, "".join(reversed(near_tie(2 ** -33).splitlines(True))), [2]),
        seedmap("apart in 80 bits", 1, 1, near_tie(2 ** -28), [2]),
        seedmap("80-bit tie in a map", 8, 5, near_tie(2 ** -33),
                [1, 2, 2, 2, 2, 2, 2, 2,
                 1, 1, 1, 2, 2, 2, 2, 2,
                 1, 1, 1, 1, 1, 2, 2, 2,
                 1, 1, 1, 1, 1, 1, 1, 2,
                 1, 1, 1, 1, 1, 1, 1, 1]),
        seedmap("apart in 80 bits in a map", 8, 5, near_tie(2 ** -28, negative=True) + "7.5 4.25 3\n",
                [2, 1, 1, 3, 3, 3, 3, 3] + [1, 1, 1, 3, 3, 3, 3, 3] * 4),
        seedmap("seeds one ulp apart", 2, 1, "0.5 0 1\n0.50000000000000011 0 2\n", [1, 2]),
        seedmap("seeds one ulp apart, swapped", 2, 1, "0.50000000000000011 0 2\n0.5 0 1\n", [1, 2]),
        # 1.7 is nearer to 0 than 0.3 to 2 by less than a double can show.
        seedmap("seeds at 1.7 and 0.3", 3, 1, "1.7 0 1\n0.3 0 2\n", [2, 1, 1]),
    ]

    # Boundary points: x + 0.5 truncated toward zero, kept above -1 and below
    # the size.  0.49999999999999994 + 0.5 is below 1 (a double sum rounds to
    # 1); 1 - 2^-53 goes to column 1, with a row of -2^-71 rounding to row 0.
    c += [
        seedmap("boundary near halves and -1", 4, 2, "0 0 0\n",
                [2, 5, 3, 0,
                 1, 0, 0, 4],
                boundary="-1.4999999999999998 1.4999999999999998 1\n0.49999999999999994 0 2\n"
                         "2.4999999999999996 -0.50000000000000011 3\n3.4999999999999996 1.4999999999999996 4\n"
                         "0.99999999999999989 -4.2351647362715017e-22 5\n3.5 0 6\n1 1 7\n"),
        seedmap("boundary row just above -1.5, then -1.5 ends", 4, 2, "0 0 0\n", [6, 0, 0, 0, 0, 0, 0, 0],
                boundary="0 -1.4999999999999998 6\n0 -1.5 7\n1 0 8\n"),
    ]
    return c
