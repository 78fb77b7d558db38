"""fidaudit: command forms, unit tests, the marker file, result and residuals."""

import math

from run_cases import Case, fails, program

USAGE = ("usage : fidaudit ratio marker.txt {residual.txt}\n"
         "        fidaudit Uxyz Uh Uv Ud marker.txt {residual.txt}\n"
         "        fidaudit Ux Uy Uz Uh Uv Ud marker.txt {residual.txt}\n")
WARNING = "too small ratio (warning).\n"

# hvd positions as read: whole numbers, not on one line.
HVD = [(0, 0, 0), (10, 0, 0), (0, 12, 0), (0, 0, 8), (5, 7, 3), (9, 2, 11)]


def transform(degrees, units):
    """Rx Ry Rz with every entry scaled by U_j / U_i."""
    ax, ay, az = (math.radians(a) for a in degrees)
    cx, sx, cy, sy, cz, sz = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay), math.cos(az), math.sin(az)
    r = [[cz * cy, -sz * cy, sy],
         [cz * sy * sx + sz * cx, cz * cx - sz * sy * sx, -cy * sx],
         [sz * sx - cz * sy * cx, sz * sy * cx + cz * sx, cy * cx]]
    return [[r[i][j] * units[3 + j] / units[i] for j in range(3)] for i in range(3)]


def exact_markers(m, t, hvd=HVD):
    """Marker pairs whose xyz side is exactly m * hvd + t (both with the 0.5)."""
    pairs = []
    for b in hvd:
        a = [sum(m[i][j] * (b[j] + 0.5) for j in range(3)) + t[i] - 0.5 for i in range(3)]
        pairs.append((*a, *b))
    return pairs


def marker_text(pairs):
    return "".join(" ".join(repr(float(v)) for v in p) + "\n" for p in pairs)


def block(degrees, m, t, rms=0.0):
    return ("%g\t%g\t%g\n" % tuple(degrees)
            + "".join("%f\t%f\t%f\n" % tuple(row) for row in m)
            + "%g\t%g\t%g\n" % tuple(t) + "%f\n" % rms)


def residuals(pairs, distances=None):
    distances = distances or [0.0] * len(pairs)
    return "".join("%g %g %g\t%g %g %g\t%f\n" % (*p, d) for p, d in zip(pairs, distances))


def cases(fx):
    c = []

    run = program("fidaudit")

    # Forms and their unit sizes: the same turn, three ways of giving units.
    # The turn (30, -20, 50) has a twin, (-150, -160, -130), with the same
    # matrix; the search reports whichever its grid reaches first.
    degrees, twin, t = (30, -20, 50), (-150, -160, -130), (3, -7, 11)
    forms = [
        ("ratio form", (1, 1, 1, 0.5, 0.5, 0.5), (0.5,), WARNING, degrees),
        ("ratio 1 draws no warning", (1, 1, 1, 1, 1, 1), (1,), "", degrees),
        ("one xyz unit", (2, 2, 2, 3, 2.5, 4), (2, 3, 2.5, 4), "", twin),
        ("six units", (1.5, 2, 1, 4, 3, 1.2), (1.5, 2, 1, 4, 3, 1.2), WARNING, twin),
        ("smallest xyz unit passes", (1e-9,) * 6, (1e-9,) * 6, "", degrees),
    ]
    for name, units, words, err, printed in forms:
        m = transform(degrees, units)
        pairs = exact_markers(m, t)
        marker = fx.write(name.replace(" ", "_") + ".txt", marker_text(pairs))
        result = block(printed, m, t)
        c.append(Case(name, run(*words, marker), out=result, err=err))
        c.append(Case(name + ", residuals after the result", run(*words, marker, "-"),
                      out=result + residuals(pairs), err=err))

    # The marker file: headings, blank lines, short and long lines, pieces.
    m1 = transform(degrees, (1,) * 6)
    pairs = exact_markers(m1, t)
    lines = marker_text(pairs).splitlines(keepends=True)
    result1 = block(degrees, m1, t)
    mixed = ("x y z h v d\n\n" + lines[0] + "1 2 3 4 5\n" + lines[1].rstrip("\n") + " 99 and more\n"
             + "1,2,3,4,5,6\n" + "".join(lines[2:]))
    fx.write("mixed.txt", mixed)
    fx.write("four.txt", "".join(lines[:4]))
    fx.write("three.txt", "# three pairs\n" + "".join(lines[:3]) + "1 2 3 4 5\n\n" + "7 8 9\n" * 20)
    # Each pair behind 2047 characters of padding: the line's second piece.
    fx.write("pieces.txt", "".join("#" * 2047 + line for line in lines))
    # The same behind 2047 blanks: a blank piece, then the pair.
    fx.write("blanks.txt", "".join(" " * 2047 + line for line in lines))
    c += [
        Case("headings, blanks, five and seven numbers", run(1, "mixed.txt", "-"),
             out=result1 + residuals(pairs)),
        Case("exactly four pairs", run(1, "four.txt", "-"),
             out=block(degrees, m1, t) + residuals(pairs[:4])),
        fails("three pairs are too few", run(1, "three.txt"), "too few markers.\n"),
        Case("a long line read in pieces", run(1, "pieces.txt"), out=result1),
        Case("a pair after 2047 blanks", run(1, "blanks.txt"), out=result1),
        fails("empty file", run(1, fx.write("empty.txt", "")), "too few markers.\n"),
        Case("markers from standard input", run(1, "-"), out=result1, stdin=marker_text(pairs)),
        Case("any path beginning with '-' is standard input", run(1, "-markers.txt", "-"),
             out=result1 + residuals(pairs), stdin=marker_text(pairs)),
        Case("residuals to a named file", run(1, "mixed.txt", "/dev/stdout"), out=result1 + residuals(pairs)),
    ]

    # Ratio 0: every triple gives the same value, the first (all angles 0)
    # stays; the matrix is zero (negative where -sin 0 is a factor), the
    # translation the xyz mean.
    zero_pairs = [(1, 2, 3, 4, 5, 6), (3, 2, 1, 0, 0, 0), (5, 5, 5, 1, 1, 1), (3, 3, 3, 7, 7, 7)]
    fx.write("zero.txt", marker_text(zero_pairs))
    spread = sum((p[i] - m) ** 2 for p in zero_pairs for i, m in enumerate((3, 3, 3)))
    zero_matrix = [[0, -0.0, 0], [0, 0, -0.0], [0, 0, 0]]
    c.append(Case("ratio 0 warns and still fits", run(0, "zero.txt"),
                  out=block((0, 0, 0), zero_matrix, (3.5, 3.5, 3.5), math.sqrt(spread / 4)), err=WARNING))

    # Messages in their order.
    c += [fails(f"usage with {len(args)} arguments", run(*args), USAGE)
          for args in [(), ("four.txt",), (1, 1, 1, "four.txt"), (1, 1, 1, 1, 1, 1, "four.txt", "r.txt", "x")]]
    c += [
        fails("xyz unit 0", run(0, 1, 1, 1, "four.txt"), "too small unit.\n"),
        fails("xyz unit without digits", run("abc", 1, 1, 1, "four.txt"), "too small unit.\n"),
        fails("xyz unit not a number", run("nan", 1, 1, 1, "four.txt"), "too small unit.\n"),
        fails("Uy just below 1e-9", run(1, 9.99e-10, 1, 1, 1, 1, "four.txt"), "too small unit.\n"),
        fails("Uz negative, before the marker file", run(1, 1, -2, 1, 1, 1, "none.txt"),
              "too small unit.\n"),
        fails("hvd units are not tested", run(1, 1, 1, -1, 0, 1, "none.txt"),
              WARNING + "file not found.\n"),
        fails("marker file missing", run(1, "none.txt"), "file not found.\n"),
        fails("warning before a missing file", run(0.5, "none.txt", "r.txt"),
              WARNING + "file not found.\n"),
        Case("residual file not open, after the result", run(1, "four.txt", "no/such/dir/r.txt"),
             out=result1, err="file not open.\n", status=1, out_before_failure=True),
        Case("residual file that cannot be written", run(1, "four.txt", "/dev/full"),
             out=result1, err="output write error.\n", status=1, out_before_failure=True),
    ]
    return c
