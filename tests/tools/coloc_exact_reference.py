"""The colocalisation measures of samples of any kind, from their definitions
in rational arithmetic.

measures(xs, ys, kind) takes one region's x and y values (floats or ints,
NaN pairs already left out) and kind "unsigned", "signed" or "real", and
returns {column: value} for every column after `label`.  Each measure is
the exact rational (or, through a square root, a rational within 2^-300 of
it) rounded once to a double; for integer kinds Costes'
regression keeps the 16-bit measures' form.  Costes' regression is formed the same way;
its walk then runs with those doubles a and b, as the definition of the
above set reads: t through every integer from the largest x down to 0
(unsigned), or to the smallest x where that is below 0 (signed), or through
the distinct x values (real); where no level ends it, T1 is the last.

table(x, y, kind, labels=None, thresholds=None) gives the rows of a whole
array (flat lists), NaN pairs left out, one per non-zero label.
"""

import math
from fractions import Fraction

from coloc_reference import COLUMNS, concordance, mid_ranks

NAN = float("nan")
_BITS = 300


def _sqrt(q):
    """sqrt(q) for a Fraction q >= 0, within 2^-_BITS of itself."""
    if q == 0:
        return Fraction(0)
    shift = _BITS + max(0, q.denominator.bit_length() - q.numerator.bit_length())
    shift += shift % 2
    root = math.isqrt(q.numerator * (1 << (2 * shift)) // q.denominator)
    return Fraction(root, 1 << shift)


def ratio(a, b):
    return NAN if b == 0 else float(Fraction(a) / Fraction(b))


def correlation(p, q, r):
    """p / sqrt(q r) rounded once; NaN where q or r is 0."""
    if q == 0 or r == 0:
        return NAN
    p, q, r = Fraction(p), Fraction(q), Fraction(r)
    value = _sqrt(p * p / (q * r))
    return float(value if p >= 0 else -value)


def _scatter(pairs):
    n = len(pairs)
    sx = sum(x for x, _ in pairs)
    sy = sum(y for _, y in pairs)
    return (n * sum(x * x for x, _ in pairs) - sx * sx, n * sum(y * y for _, y in pairs) - sy * sy,
            n * sum(x * y for x, y in pairs) - sx * sy)


def pearson(pairs):
    sxx, syy, sxy = _scatter(pairs)
    return correlation(sxy, sxx, syy)


def _walk_ends(below):
    if len(below) < 2:
        return True
    sxx, syy, sxy = _scatter(below)
    return sxx == 0 or syy == 0 or sxy <= 0


def costes(pairs, kind):
    """(a, b, T1, T2); NaN where the search is undefined."""
    n = len(pairs)
    sxx, syy, sxy = _scatter(pairs)
    if sxy <= 0:
        return NAN, NAN, NAN, NAN
    if kind == "real":
        d, s = syy - sxx, sxy
        exact_a = (d + _sqrt(d * d + 4 * s * s)) / (2 * s)
        exact_b = (sum(y for _, y in pairs) - exact_a * sum(x for x, _ in pairs)) / n
        a, b = float(exact_a), float(exact_b)
    else:
        # Integer kinds round as the 16-bit measures do: each exact sum to a
        # double, then double arithmetic.
        d, s = float(syy - sxx), float(sxy)
        a = (d + math.sqrt(d * d + 4 * s * s)) / (2 * s)
        b = (float(sum(y for _, y in pairs)) - a * float(sum(x for x, _ in pairs))) / float(n)
    xs = [x for x, _ in pairs]
    if kind == "real":
        levels = sorted(set(xs), reverse=True)
    else:
        top = int(max(xs))
        lowest = 0 if kind == "unsigned" else min(0, int(min(xs)))
        levels = range(top, lowest - 1, -1)
        if top - lowest > 5000:
            # The below set changes only where t passes an x, or the level
            # at which a y leaves it (near (y - b) / a): walk those levels
            # (and some on either side) alone.
            near = set(int(x) for x in xs) | {top, lowest}
            for _, y in pairs:
                if a > 0:
                    guess = math.floor((float(y) - b) / a)
                    near.update(range(guess - 3, guess + 4))
            levels = sorted((t for t in near if lowest <= t <= top), reverse=True)
            if levels[-1] != lowest:
                levels.append(lowest)
    t1 = None
    for t in levels:
        line = a * float(t) + b
        below = [(x, y) for x, y in pairs if x < t or float(y) < line]
        if _walk_ends(below):
            t1 = t
            break
    if t1 is None:
        t1 = levels[-1]
    return a, b, float(t1), a * float(t1) + b


def _icq(positive, n, kind):
    # k / n - 1/2 rounded once, for every kind (the 16-bit measures make it
    # as the one division (2k - n) / 2n of exact integers).
    return float(Fraction(positive, n) - Fraction(1, 2))


def measures(xs, ys, kind, thresholds=None):
    n = len(xs)
    if n == 0:
        return dict({c: NAN for c in COLUMNS[2:]}, pixels=0)
    fx = [Fraction(v) for v in xs]
    fy = [Fraction(v) for v in ys]
    pairs = list(zip(fx, fy))
    sx, sy = sum(fx), sum(fy)
    sxx, syy = sum(x * x for x in fx), sum(y * y for y in fy)
    sxy = sum(x * y for x, y in pairs)
    diff, tied_x, tied_y = concordance(fx, fy)
    total = n * (n - 1) // 2
    rx, ry = mid_ranks(fx), mid_ranks(fy)
    row = {"pixels": n, "mean_x": ratio(sx, n), "mean_y": ratio(sy, n), "pearson": pearson(pairs),
           "spearman": pearson(list(zip(rx, ry))),
           "kendall_tau_b": correlation(diff, total - tied_x, total - tied_y),
           "manders_m1": ratio(sum(x for x, y in pairs if y > 0), sx),
           "manders_m2": ratio(sum(y for x, y in pairs if x > 0), sy),
           "overlap": correlation(sxy, sxx, syy), "k1": ratio(sxy, sxx), "k2": ratio(sxy, syy),
           "icq": _icq(sum(1 for x, y in pairs if (n * x - sx) * (n * y - sy) > 0), n, kind)}
    a, b, t1, t2 = costes(pairs, kind)
    if thresholds is not None:
        t1, t2 = map(float, thresholds)
        # Given thresholds: Manders' coefficients at them.
        row.update(manders_m1=ratio(sum(x for x, y in pairs if y >= Fraction(t2)), sx),
                   manders_m2=ratio(sum(y for x, y in pairs if x >= Fraction(t1)), sy))
    row.update(costes_slope=a, costes_intercept=b, threshold_x=t1, threshold_y=t2)
    if math.isnan(t1) or math.isnan(t2):
        row.update(pearson_below=NAN, pearson_above=NAN, tm1=NAN, tm2=NAN)
        return row
    ft1, ft2 = Fraction(t1), Fraction(t2)
    above = [(x, y) for x, y in pairs if x >= ft1 and y >= ft2]
    below = [(x, y) for x, y in pairs if not (x >= ft1 and y >= ft2)]
    row.update(pearson_below=pearson(below) if below else NAN, pearson_above=pearson(above) if above else NAN,
               tm1=ratio(sum(x for x, _ in above), sum(x for x in fx if x >= ft1)),
               tm2=ratio(sum(y for _, y in above), sum(y for y in fy if y >= ft2)))
    return row


def table(x, y, kind, labels=None, thresholds=None):
    """Rows (dicts with every column) of flat value lists; NaN pairs left out."""
    def kept(indices):
        keep = [i for i in indices if not (math.isnan(x[i]) or math.isnan(y[i]))]
        return [x[i] for i in keep], [y[i] for i in keep]

    if labels is None:
        return [dict(label=0, **measures(*kept(range(len(x))), kind, thresholds))]
    rows = []
    for label in sorted(set(labels) - {0}):
        xs, ys = kept([i for i, v in enumerate(labels) if v == label])
        rows.append(dict(label=label, **measures(xs, ys, kind, thresholds)))
    return rows
