"""The colocalisation measures from their definitions, in exact integers.

measures(xs, ys) takes the x and y values of one region's pixels (two lists
of ints) and returns {column: value} for every column after `label`.  The
counts behind each measure are formed the plain way, pixel by pixel:
ranks from a sorted list, Kendall's pairs one pair at a time (by merge
sort beyond a few thousand pixels), Costes' walk testing every level over
every pixel.  Only the last step, exact integers to one double, follows
the form the program uses, so that the reals compare to a few units in the
last place; ratios of integers below 2^53 are exact.

table(x, y, labels=None, thresholds=None) gives the rows of a whole image
(flat lists), one per non-zero label in increasing order.
"""

import math
from fractions import Fraction

NAN = float("nan")
COLUMNS = ["label", "pixels", "mean_x", "mean_y", "pearson", "spearman", "kendall_tau_b", "manders_m1",
           "manders_m2", "overlap", "k1", "k2", "icq", "costes_slope", "costes_intercept", "threshold_x",
           "threshold_y", "pearson_below", "pearson_above", "tm1", "tm2"]


def ratio(a, b):
    return NAN if b == 0 else float(Fraction(a, b))


def scatter(xs, ys):
    """n times the centred sums: (Sxx, Syy, Sxy), exact."""
    n = len(xs)
    return (n * sum(x * x for x in xs) - sum(xs) ** 2, n * sum(y * y for y in ys) - sum(ys) ** 2,
            n * sum(x * y for x, y in zip(xs, ys)) - sum(xs) * sum(ys))


def pearson(xs, ys, scale=1):
    """Pearson's r, its exact sums times scale made doubles."""
    sxx, syy, sxy = scatter(xs, ys)
    if sxx == 0 or syy == 0:
        return NAN
    return float(sxy * scale) / math.sqrt(float(sxx * scale) * float(syy * scale))


def mid_ranks(values):
    """Each value's rank, ties given the mean of their ranks (1-based)."""
    order = sorted(values)
    first = {}
    last = {}
    for i, v in enumerate(order, start=1):
        first.setdefault(v, i)
        last[v] = i
    return [Fraction(first[v] + last[v], 2) for v in values]


def spearman(xs, ys):
    # Scaled by 4 / n, the ranks' sums are those of the doubled ranks
    # centred on 0: integers.
    return pearson(mid_ranks(xs), mid_ranks(ys), Fraction(4, len(xs)))


def _inversions(values):
    """Pairs i < j with values[i] > values[j], by merge sort."""
    if len(values) < 2:
        return values, 0
    mid = len(values) // 2
    left, a = _inversions(values[:mid])
    right, b = _inversions(values[mid:])
    merged, count, i, j = [], a + b, 0, 0
    while i < len(left) and j < len(right):
        if left[i] <= right[j]:
            merged.append(left[i])
            i += 1
        else:
            merged.append(right[j])
            count += len(left) - i
            j += 1
    merged += left[i:] + right[j:]
    return merged, count


def concordance(xs, ys):
    """(P - Q, pairs tied in x, pairs tied in y) over all unordered pairs."""
    n = len(xs)
    tied_x = sum(c * (c - 1) // 2 for c in _counts(xs).values())
    tied_y = sum(c * (c - 1) // 2 for c in _counts(ys).values())
    if n <= 1000:
        diff = 0
        for i in range(n):
            for j in range(i + 1, n):
                s = (xs[i] - xs[j]) * (ys[i] - ys[j])
                diff += (s > 0) - (s < 0)
        return diff, tied_x, tied_y
    # Knight: in order of (x, y), the discordant pairs are the inversions of
    # y, less nothing for pairs tied in x (they are in increasing y).
    pairs = sorted(zip(xs, ys))
    tied_both = sum(c * (c - 1) // 2 for c in _counts(pairs).values())
    _, swaps = _inversions([y for _, y in pairs])
    total = n * (n - 1) // 2
    p_plus_q = total - tied_x - tied_y + tied_both
    return p_plus_q - 2 * swaps, tied_x, tied_y


def _counts(values):
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    return counts


def kendall(xs, ys):
    n = len(xs)
    diff, tied_x, tied_y = concordance(xs, ys)
    total = n * (n - 1) // 2
    if total - tied_x == 0 or total - tied_y == 0:
        return NAN
    return float(diff) / math.sqrt(float(total - tied_x) * float(total - tied_y))


def _walk_ends(below):
    if len(below) < 2:
        return True
    bx = [x for x, _ in below]
    by = [y for _, y in below]
    n = len(below)
    sxx = n * sum(x * x for x in bx) - sum(bx) ** 2
    syy = n * sum(y * y for y in by) - sum(by) ** 2
    sxy = n * sum(x * y for x, y in below) - sum(bx) * sum(by)
    return sxx == 0 or syy == 0 or sxy <= 0


def costes(xs, ys):
    """(a, b, T1, T2); all NaN where the search is undefined."""
    n = len(xs)
    sxx, syy, sxy = scatter(xs, ys)
    if sxy <= 0:
        return NAN, NAN, NAN, NAN
    d, s = float(syy - sxx), float(sxy)
    a = (d + math.sqrt(d * d + 4 * s * s)) / (2 * s)
    b = (float(sum(ys)) - a * float(sum(xs))) / float(n)
    t1 = 0
    if n <= 2000:
        pixels = list(zip(xs, ys))
        for t in range(max(xs), -1, -1):
            level = a * t + b
            below = [(x, y) for x, y in pixels if x < t or y < level]
            if _walk_ends(below):
                t1 = t
                break
    else:
        # The same test at every level, over arrays.
        import numpy as np
        vx, vy = np.array(xs, dtype=np.int64), np.array(ys, dtype=np.int64)
        for t in range(max(xs), -1, -1):
            below = (vx < t) | (vy.astype(np.float64) < a * t + b)
            m = int(below.sum())
            bx, by = vx[below], vy[below]
            sums = [int(v) for v in (bx.sum(), by.sum(), (bx * bx).sum(), (by * by).sum(), (bx * by).sum())]
            if (m < 2 or m * sums[2] - sums[0] ** 2 == 0 or m * sums[3] - sums[1] ** 2 == 0
                    or m * sums[4] - sums[0] * sums[1] <= 0):
                t1 = t
                break
    return a, b, float(t1), a * t1 + b


def icq(xs, ys):
    """The share of positions whose two channels lie on the same side of
    their means, less one half: (2k - n) / 2n, rounded once."""
    n, sx, sy = len(xs), sum(xs), sum(ys)
    k = sum(1 for x, y in zip(xs, ys) if (n * x - sx) * (n * y - sy) > 0)
    return float(Fraction(2 * k - n, 2 * n))


def otsu(values):
    """Otsu's threshold by its definition: of the splits of the values into
    those under t and those at or over it, the first (lowest t) of largest
    between-class variance w0 w1 (mu0 - mu1)^2, exactly; the smallest value
    at or over that t."""
    best, best_t = None, min(values)
    for t in range(min(values) + 1, max(values) + 1):
        lo = [v for v in values if v < t]
        hi = [v for v in values if v >= t]
        n = len(values)
        var = Fraction(len(lo) * len(hi), n * n) * (Fraction(sum(lo), len(lo)) - Fraction(sum(hi), len(hi))) ** 2
        if best is None or var > best:
            best, best_t = var, t
    return min(v for v in values if v >= best_t)


def fixed_threshold(form, values):
    """A channel's threshold of a form other than costes: (printed, exact)."""
    if isinstance(form, str) and form.endswith("%"):
        exact = Fraction(form[:-1]) * max(values) / 100
        return float(exact), exact
    if form == "otsu":
        t = otsu(values)
        return float(t), Fraction(t)
    return float(form), Fraction(float(form))


def measures(xs, ys, thresholds=None):
    n = len(xs)
    sx, sy = sum(xs), sum(ys)
    sxx, syy = sum(x * x for x in xs), sum(y * y for y in ys)
    sxy = sum(x * y for x, y in zip(xs, ys))
    row = {"pixels": n, "mean_x": ratio(sx, n), "mean_y": ratio(sy, n), "pearson": pearson(xs, ys),
           "spearman": spearman(xs, ys), "kendall_tau_b": kendall(xs, ys),
           "manders_m1": ratio(sum(x for x, y in zip(xs, ys) if y > 0), sx),
           "manders_m2": ratio(sum(y for x, y in zip(xs, ys) if x > 0), sy),
           "overlap": NAN if sxx == 0 or syy == 0 else float(sxy) / math.sqrt(float(sxx) * float(syy)),
           "k1": ratio(sxy, sxx), "k2": ratio(sxy, syy),
           "icq": icq(xs, ys)}
    a, b, t1, t2 = costes(xs, ys)
    # Each sample is compared with the exact threshold; given thresholds
    # (a form other than costes on either channel) set Manders' sets too.
    e1, e2 = t1, t2
    if thresholds is not None and tuple(thresholds) != ("costes", "costes"):
        if thresholds[0] != "costes":
            t1, e1 = fixed_threshold(thresholds[0], xs)
        if thresholds[1] != "costes":
            t2, e2 = fixed_threshold(thresholds[1], ys)
        row["manders_m1"] = NAN if math.isnan(e2) else ratio(sum(x for x, y in zip(xs, ys) if y >= e2), sx)
        row["manders_m2"] = NAN if math.isnan(e1) else ratio(sum(y for x, y in zip(xs, ys) if x >= e1), sy)
    row.update(costes_slope=a, costes_intercept=b, threshold_x=t1, threshold_y=t2)
    if math.isnan(t1) or math.isnan(t2):
        row.update(pearson_below=NAN, pearson_above=NAN, tm1=NAN, tm2=NAN)
        return row
    above = [(x >= e1 and y >= e2) for x, y in zip(xs, ys)]
    ax = [x for x, k in zip(xs, above) if k]
    ay = [y for y, k in zip(ys, above) if k]
    bx = [x for x, k in zip(xs, above) if not k]
    by = [y for y, k in zip(ys, above) if not k]
    row.update(pearson_below=pearson(bx, by) if bx else NAN, pearson_above=pearson(ax, ay) if ax else NAN,
               tm1=ratio(sum(ax), sum(x for x in xs if x >= e1)), tm2=ratio(sum(ay), sum(y for y in ys if y >= e2)))
    return row


def table(x, y, labels=None, thresholds=None):
    """Rows (dicts with every column) of flat value lists x, y, labels."""
    if labels is None:
        return [dict(label=0, **measures(list(x), list(y), thresholds))]
    rows = []
    for label in sorted(set(labels) - {0}):
        keep = [i for i, v in enumerate(labels) if v == label]
        rows.append(dict(label=label, **measures([x[i] for i in keep], [y[i] for i in keep], thresholds)))
    return rows


# Columns whose reals are ratios of integers or integers: exact.
EXACT = {"label", "pixels", "mean_x", "mean_y", "manders_m1", "manders_m2", "k1", "k2", "icq", "threshold_x",
         "tm1", "tm2"}


def same(column, want, got, ulps=8):
    """True when got matches the reference: NaN for NaN, exact for the exact
    columns, within a few units in the last place otherwise."""
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    if isinstance(got, float) and math.isnan(got):
        return False
    if column in EXACT:
        return want == got
    return abs(want - got) <= ulps * math.ulp(max(abs(want), abs(got), 1e-300))


def parse_table(text):
    """The program's table as a list of {column: int or float}."""
    lines = text.splitlines()
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        fields = line.split("\t")
        rows.append({c: (int(v) if c in ("label", "pixels") else float(v)) for c, v in zip(header, fields)})
    return header, rows
