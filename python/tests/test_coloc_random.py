"""Costes' significance test (coloc --randomize, quantsuite.coloc(randomize=))
against a reference that follows its definition with exact integers; the
program against Python, one thread against many; and the picture of
coloc --plot read back."""

import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import quantsuite as qs
from conftest import program, write_tiff

RANDOM = ["random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"]
MASK = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15
NAN = float("nan")


class SplitMix64:
    def __init__(self, state):
        self.state = state & MASK

    def next(self):
        self.state = (self.state + GAMMA) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, k):
        while True:
            v = self.next()
            if v < (1 << 64) - (1 << 64) % k:
                return v % k


def blocks(x, y, labels, side, label):
    """The region's blocks in row-major order (slice, block row, block
    column), each as two lists of side * side samples."""
    found = []
    for z in range(x.shape[0]):
        height, width = x.shape[1:]
        for top in range(0, height - side + 1, side):
            for left in range(0, width - side + 1, side):
                cut = (z, slice(top, top + side), slice(left, left + side))
                if labels is not None and (label == 0 or not (labels[cut] == label).all()):
                    continue
                found.append(([int(v) for v in x[cut].ravel()], [int(v) for v in y[cut].ravel()]))
    return found


def reference(x, y, labels, side, label, rounds, seed):
    """The four columns for one region, by the definition."""
    found = blocks(x, y, labels, side, label)
    m = len(found)
    if m < 2:
        return [NAN] * 4
    xs = [v for b in found for v in b[0]]
    ys = [v for b in found for v in b[1]]
    n, sx, sy = len(xs), sum(xs), sum(ys)
    vx = n * sum(v * v for v in xs) - sx * sx
    vy = n * sum(v * v for v in ys) - sy * sy
    if vx == 0 or vy == 0:
        return [0.0, NAN, NAN, NAN]
    root = math.sqrt(float(vx) * float(vy))

    def r(pairing):  # pairing[q]: the X block paired with Y block q
        sxy = sum(a * b for q in range(m) for a, b in zip(found[pairing[q]][0], found[q][1]))
        return float(n * sxy - sx * sy) / root

    observed = r(list(range(m)))
    rng = SplitMix64(seed + label * GAMMA)
    rs = []
    for _ in range(rounds):
        perm = list(range(m))
        for i in range(m - 1, 0, -1):
            j = rng.below(i + 1)
            perm[i], perm[j] = perm[j], perm[i]
        rs.append(r(perm))
    total = 0.0
    for v in rs:
        total += v
    mean = total / rounds
    squares = 0.0
    for v in rs:
        squares += (v - mean) * (v - mean)
    sd = math.sqrt(squares / (rounds - 1)) if rounds > 1 else NAN
    return [float(rounds), mean, sd, (1 + sum(v >= observed for v in rs)) / (rounds + 1)]


def assert_bits(got, want, what=""):
    got, want = np.asarray(got, np.float64), np.asarray(want, np.float64)
    np.testing.assert_array_equal(got.view(np.int64), want.view(np.int64), err_msg=what)


def random_columns(table):
    return np.array([table[c] for c in RANDOM]).T


def test_permutations_are_drawn_exactly():
    # Four one-pixel blocks whose sum of products tells each permutation
    # apart; N rounds are the first N of N + 1, so agreeing means for every
    # N means every round's permutation agrees.
    x = np.array([[0, 1, 2, 3]], np.uint16)
    y = np.array([[1, 10, 100, 1000]], np.uint16)
    for seed in (0, 1, 12345, 2 ** 64 - 1):
        for rounds in range(1, 13):
            got = random_columns(qs.coloc(x, y, randomize=rounds, block=1, seed=seed))[0]
            assert_bits(got, reference(x[None], y[None], None, 1, 0, rounds, seed), f"seed {seed}, {rounds} rounds")


CASES = [
    # name, shape (slices, height, width), top, block, labelled, rounds, seed
    ("8-bit, labels, B 3", (1, 14, 19), 255, 3, True, 30, 0),
    ("16-bit, labels, B 2", (1, 11, 12), 65535, 2, True, 17, 2 ** 63 + 5),
    ("stack of 3 slices, B 3", (3, 7, 10), 4095, 3, True, 9, 77),
    ("no labels, B 4, ragged edges", (1, 13, 18), 255, 4, False, 25, 3),
    ("two blocks: ties with the observed r", (1, 2, 4), 255, 2, False, 40, 9),
]


@pytest.mark.parametrize("name, shape, top, side, labelled, rounds, seed", CASES, ids=[c[0] for c in CASES])
def test_matches_the_definition(name, shape, top, side, labelled, rounds, seed):
    rng = np.random.default_rng(len(name))
    x = rng.integers(0, top + 1, shape)
    y = np.clip(x // 2 + rng.integers(0, top // 2 + 1, shape), 0, top)
    dtype = np.uint8 if top < 256 else np.uint16
    labels = None
    if labelled:
        # Two large regions, one of a single whole block, one (5) whose
        # blocks are all cut by the background, and a negative label.
        labels = np.where(np.arange(shape[2]) < shape[2] // 2, 1, -2) * np.ones(shape, np.int64)
        labels[:, -1, :] = 5
        labels[:, ::side + 1, ::side + 2] = 0
        labels[0, :side, side:2 * side] = 3
    array = (lambda a: a[0]) if shape[0] == 1 else (lambda a: a)
    table = qs.coloc(array(x).astype(dtype), array(y).astype(dtype), None if labels is None else array(labels),
                     randomize=rounds, block=side, seed=seed)
    assert set(RANDOM) <= set(table) and list(table)[-4:] == RANDOM
    for k, label in enumerate(table["label"]):
        want = reference(x, y, labels, side, int(label), rounds, seed)
        assert_bits(random_columns(table)[k], want, f"label {label}")
    if labelled:
        few = [k for k, label in enumerate(table["label"]) if label in (3, 5)]
        assert len(few) == 2 and np.isnan(random_columns(table)[few]).all()


def test_constant_channel_and_no_test():
    x = np.arange(36, dtype=np.uint8).reshape(6, 6)
    table = qs.coloc(x, np.full_like(x, 7), randomize=10)
    assert_bits(random_columns(table)[0], [0.0, NAN, NAN, NAN])
    assert not set(RANDOM) & set(qs.coloc(x, x))


@pytest.mark.parametrize("argument, value, error", [
    ("randomize", -1, ValueError), ("randomize", 1.5, TypeError), ("block", 0, ValueError),
    ("seed", 2 ** 64, OverflowError), ("seed", -1, ValueError), ("block", "3", TypeError)])
def test_bad_arguments(argument, value, error):
    x = np.zeros((4, 4), np.uint8)
    with pytest.raises(error, match=argument):
        qs.coloc(x, x, **{argument: value})


@pytest.fixture(scope="module")
def coloc_program():
    return program("coloc")


def program_columns(coloc_program, *args, one_cpu=False):
    command = [coloc_program.path, *map(str, args)]
    if one_cpu:
        command = ["taskset", "-c", "0"] + command
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    lines = [line.split("\t") for line in done.stdout.splitlines()]
    assert lines[0][-4:] == RANDOM
    return np.array([[float(v) for v in line[-4:]] for line in lines[1:]])


def test_program_equals_python_on_any_thread_count(tmp_path, coloc_program):
    rng = np.random.default_rng(4)
    x = rng.integers(0, 4096, (3, 120, 90))
    y = np.clip(x // 3 + rng.integers(0, 2000, x.shape), 0, 4095)
    labels = (np.arange(90) // 30 + 1) * np.ones(x.shape, np.int64)
    for z in range(3):
        for d, a in (("x", x), ("y", y), ("l", labels)):
            write_tiff(tmp_path / d / f"s{z}.tif", a[z], bits=16)
    options = ["--randomize", 60, "--block", 4, "--seed", 31]
    for one_cpu in (False, True) if shutil.which("taskset") else (False,):
        got = program_columns(coloc_program, *options, "--labels", tmp_path / "l", tmp_path / "x", tmp_path / "y",
                              one_cpu=one_cpu)
        want = qs.coloc(x.astype(np.uint16), y.astype(np.uint16), labels, randomize=60, block=4, seed=31)
        assert_bits(got, random_columns(want))
        got = program_columns(coloc_program, *options, tmp_path / "x" / "s1.tif", tmp_path / "y" / "s1.tif",
                              one_cpu=one_cpu)
        assert_bits(got, random_columns(qs.coloc(x[1].astype(np.uint16), y[1].astype(np.uint16), randomize=60,
                                                 block=4, seed=31)))


# The picture.

@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    pytest.importorskip("PIL")
    tools = {name: os.environ.get("QS_" + name.upper()) for name in ("coloc", "jointcount", "rasterpng")}
    if not all(tools.values()):
        pytest.skip("needs coloc, jointcount and rasterpng")
    return tmp_path_factory.mktemp("plot"), tools


def run(*command):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return done.stdout


SVG = "{http://www.w3.org/2000/svg}"
COSTES, THRESHOLD_X, THRESHOLD_Y = "#005aff", "#009646", "#00aabe"


def svg_picture(path):
    """The SVG's count cells (the first embedded image, as pixels), the plot
    area they fill (x, y, width, height) and its lines by colour."""
    import base64
    import io
    import xml.etree.ElementTree as ET
    from PIL import Image
    root = ET.parse(path).getroot()
    image = next(root.iter(SVG + "image"))
    data = base64.b64decode(image.get("href").split(",", 1)[1])
    with Image.open(io.BytesIO(data)) as decoded:
        cells = np.asarray(decoded.convert("RGB"))
    area = [float(image.get(k)) for k in ("x", "y", "width", "height")]
    lines = {}
    for line in root.iter(SVG + "line"):
        lines.setdefault(line.get("stroke"), []).append([float(line.get(k)) for k in ("x1", "y1", "x2", "y2")])
    return cells, area, lines


@pytest.mark.parametrize("top, size", [(200, None), (1000, 300), (40000, 800)])
def test_picture_is_the_log_histogram_with_the_lines(pictures, top, size):
    work, tools = pictures
    rng = np.random.default_rng(top)
    x = rng.integers(0, top + 1, (60, 70))
    y = np.clip(x // 2 + rng.integers(0, top // 4 + 1, x.shape), 0, top)
    x[0, 0], y[0, 1] = top, top
    write_tiff(work / "x.tif", x, bits=16)
    write_tiff(work / "y.tif", y, bits=16)
    write_tiff(work / "mask.tif", np.ones_like(x), bits=8)
    width = size or 800
    option = [] if size is None else ["--plot-size", size]
    # The cells: as many values a cell as make them fit the plot area's
    # smaller side, 490 pixels of an 800 wide picture, scaled with it.
    scale = width / 800
    side = int(min(width - 210 * scale, round(width * 0.75) - 110 * scale))
    per = -(-(top + 1) // side)
    bins = top // per + 1
    # The same 2-D histogram counted by jointcount at the same bins.
    raster = run(tools["jointcount"], work / "x.tif", 0, per, bins, work / "y.tif", 0, per, bins)
    lines = raster.splitlines()
    counts = np.array(lines[1:1 + bins * bins], dtype=np.int64).reshape(bins, bins)[::-1]  # Y upwards

    run(tools["coloc"], *option, "--plot", work / "masked.svg", "--labels", work / "mask.tif", work / "x.tif",
        work / "y.tif")
    masked, _, masked_lines = svg_picture(work / "masked.svg")
    assert masked.shape == (bins, bins, 3)
    assert ((masked == 255).all(axis=2) == (counts == 0)).all()  # white where empty, and only there
    # One colour a count, darker for more.
    shades = {}
    for count, colour in zip(counts.ravel(), masked.reshape(-1, 3)):
        if count:
            assert shades.setdefault(int(count), tuple(colour)) == tuple(colour)
    brightness = [sum(int(c) for c in shades[k]) for k in sorted(shades)]
    assert brightness == sorted(brightness, reverse=True) and len(set(brightness)) == len(brightness)
    assert COSTES not in masked_lines and THRESHOLD_X not in masked_lines  # no lines for labelled regions

    table = run(tools["coloc"], *option, "--plot", work / "lines.svg", work / "x.tif", work / "y.tif").splitlines()
    row = dict(zip(table[0].split("\t"), table[1].split("\t")))
    a, b = float(row["costes_slope"]), float(row["costes_intercept"])
    tx, ty = float(row["threshold_x"]), float(row["threshold_y"])
    cells, (left, top_edge, w, h), drawn = svg_picture(work / "lines.svg")
    # Each colour also marks its legend entry, a stretch 24 pixels long at 800.
    drawn = {c: [l for l in ls if abs(math.dist(l[:2], l[2:]) - 24 * scale) > 0.05] for c, ls in drawn.items()}
    np.testing.assert_array_equal(cells, masked)  # the same distribution
    span = bins * per  # the values across the area; value v fills [v, v + 1)
    px = span / w  # values a pixel; the SVG keeps two decimals of a pixel
    [costes] = drawn[COSTES]
    for u_px, v_px in ((costes[0], costes[1]), (costes[2], costes[3])):
        u = (u_px - left) * px
        v = (top_edge + h - v_px) * span / h
        assert abs(v - (a * (u - 0.5) + b + 0.5)) <= 0.02 * px * (1 + abs(a)), (u, v)
    assert len(drawn[THRESHOLD_X]) == 1 and len(drawn[THRESHOLD_Y]) == 1
    (x1, y1, x2, y2), = drawn[THRESHOLD_X]
    assert x1 == x2 and abs(x1 - (left + math.ceil(tx) / px)) <= 0.01 and (y1, y2) == (top_edge, top_edge + h)
    (x1, y1, x2, y2), = drawn[THRESHOLD_Y]
    assert y1 == y2 and abs(y1 - (top_edge + h - math.ceil(ty) * h / span)) <= 0.01 and (x1, x2) == (left, left + w)


def test_picture_failure_leaves_nothing(pictures, tmp_path):
    _, tools = pictures
    x = np.arange(16).reshape(4, 4)
    write_tiff(tmp_path / "x.tif", x)
    target = tmp_path / "none" / "p.png"
    done = subprocess.run([tools["coloc"], "--plot", str(target), str(tmp_path / "x.tif"), str(tmp_path / "x.tif")],
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", f"{target} : file not open.\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.tif"]
