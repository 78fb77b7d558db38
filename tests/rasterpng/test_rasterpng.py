"""rasterpng as a user meets it: every message (exact standard error, exit
status 1, nothing on standard output, no file left behind), and pictures
read back with PIL, pixel by pixel.

Run by CTest with Debian's python3 (pytest, PIL); RASTERPNG names the
program."""

import io
import math
import os
import signal
import stat
import subprocess
import sys
import time

import pytest
from PIL import Image

PROGRAM = os.environ.get("RASTERPNG", "rasterpng")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from output_targets import device  # noqa: E402
USAGE = "usage : rasterpng [options] RASTER.txt OUT.png\n"
U64 = 2**64 - 1


def raster(width, height, values, top=None):
    values = list(values)
    assert len(values) == width * height
    top = max([0] + values) if top is None else top
    return f"{width}\t{height}\t{top}\n" + "".join(f"{v}\n" for v in values)


def run(args, cwd, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([PROGRAM, *args], cwd=cwd, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60)


def picture(tmp_path, text, *options):
    """The picture rasterpng makes of a raster text: (size, mode, rows of RGB)."""
    (tmp_path / "in.txt").write_text(text)
    proc = run([*options, "in.txt", "out.png"], tmp_path)
    assert (proc.returncode, proc.stderr, proc.stdout) == (0, b"", b"")
    with Image.open(tmp_path / "out.png") as im:
        width, height = im.size
        rgb = list(im.convert("RGB").getdata())
        return im.size, im.mode, [rgb[r * width:(r + 1) * width] for r in range(height)]


def cells(tmp_path, text, *options):
    """The colours of a one-row picture, left to right."""
    _, _, rows = picture(tmp_path, text, *options)
    assert len(rows) == 1
    return rows[0]


@pytest.fixture(scope="module")
def fire(tmp_path_factory):
    """The 256 colours of the default map: a linear ramp 0..255 shows each once."""
    return cells(tmp_path_factory.mktemp("ramp"), raster(256, 1, range(256)), "--linear")


def log_index(v, top):
    if v == 0:
        return 0
    x = 255.0 * math.log1p(v) / math.log1p(top) + 0.5
    assert v == top or abs(x - math.floor(x) - 0.5) > 1e-6, "a case on a rounding edge proves nothing"
    return max(1, math.floor(x))


def linear_index(v, top):
    if v == 0:
        return 0
    return max(1, math.floor(255.0 * v / top + 0.5))


# --- messages ---------------------------------------------------------------

TOO_LARGE = "in.txt:1: picture too large.\n"
ERRORS = [
    # name, options and operands (None: "in.txt out.png"), raster text, standard error
    ("no operands", [], "", USAGE),
    ("one operand", ["in.txt"], "", USAGE),
    ("three operands", ["in.txt", "out.png", "x.png"], "", USAGE),
    ("unknown option", ["--bogus", "in.txt", "out.png"], "", USAGE),
    ("scale without a number", ["in.txt", "out.png", "--scale"], "", USAGE),
    ("scale 0", ["--scale", "0", "in.txt", "out.png"], "", "bad scale.\n"),
    ("scale negative", ["--scale=-2", "in.txt", "out.png"], "", "bad scale.\n"),
    ("scale not a number", ["--scale", "2x", "in.txt", "out.png"], "", "bad scale.\n"),
    ("scale above 31 bits", ["--scale", "2147483648", "in.txt", "out.png"], "", "bad scale.\n"),
    ("labels with grey", ["--labels", "--grey", "in.txt", "out.png"], "", "conflicting options.\n"),
    ("labels with linear", ["--linear", "--labels", "in.txt", "out.png"], "", "conflicting options.\n"),
    ("missing input", ["none.txt", "out.png"], None, "none.txt : file not open.\n"),
    ("input is a directory", ["sub", "out.png"], None, "sub : read error.\n"),
    ("empty input", None, "", "in.txt:1: bad header.\n"),
    ("two header fields", None, "3\t2\n", "in.txt:1: bad header.\n"),
    ("four header fields", None, "3\t2\t5\t1\n", "in.txt:1: bad header.\n"),
    ("negative maximum", None, "3\t2\t-5\n", "in.txt:1: bad header.\n"),
    ("header with commas", None, "3,2,5\n", "in.txt:1: bad header.\n"),
    ("header beyond 64 bits", None, "1\t1\t18446744073709551616\n1\n", "in.txt:1: bad header.\n"),
    ("width 0", None, "0\t2\t0\n", "in.txt:1: empty raster.\n"),
    ("height 0", None, "2\t0\t0\n", "in.txt:1: empty raster.\n"),
    ("width above 31 bits", None, "2147483648\t1\t0\n", TOO_LARGE),
    ("height above 31 bits", None, "1\t2147483648\t0\n", TOO_LARGE),
    ("width beyond 64 bits", None, "18446744073709551615\t1\t0\n", TOO_LARGE),
    ("scaled width above 31 bits", ["--scale", "2", "in.txt", "out.png"], "1073741824\t1\t0\n", TOO_LARGE),
    ("scaled height above 31 bits", ["--scale", "3", "in.txt", "out.png"], "1\t715827883\t0\n", TOO_LARGE),
    ("widest scaled picture is read", ["--scale", "2", "in.txt", "out.png"], "1073741823\t1\t0\n",
     "in.txt:2: too few values.\n"),
    ("no values", None, "2\t2\t1\n", "in.txt:2: too few values.\n"),
    ("a value short", None, "2\t2\t1\n0\n1\n0\n", "in.txt:5: too few values.\n"),
    ("a value too many", None, "2\t1\t1\n0\n1\n1\n", "in.txt:4: too many values.\n"),
    ("text after blank lines", None, "1\t1\t1\n0\n\n \nend\n", "in.txt:5: too many values.\n"),
    ("fraction", None, "2\t1\t1\n0\n1.5\n", "in.txt:3: not an integer.\n"),
    ("exponent", None, "2\t1\t9\n1e3\n0\n", "in.txt:2: not an integer.\n"),
    ("hexadecimal", None, "2\t1\t99\n0x10\n0\n", "in.txt:2: not an integer.\n"),
    ("plus sign", None, "2\t1\t9\n+1\n0\n", "in.txt:2: not an integer.\n"),
    ("sign apart", None, "2\t1\t9\n- 1\n0\n", "in.txt:2: not an integer.\n"),
    ("empty line", None, "2\t1\t9\n\n0\n", "in.txt:2: not an integer.\n"),
    ("two values on a line", None, "2\t1\t9\n1 2\n0\n", "in.txt:2: not an integer.\n"),
    ("count above the maximum", None, "3\t1\t5\n5\n6\n0\n", "in.txt:3: count above the maximum.\n"),
    ("count beyond 64 bits", None, f"1\t1\t{U64}\n{U64 + 1}\n", "in.txt:2: count above the maximum.\n"),
    ("negative count", None, "2\t1\t5\n0\n-1\n", "in.txt:3: negative count.\n"),
    ("negative count in grey", ["--grey", "in.txt", "out.png"], "2\t1\t5\n0\n-1\n", "in.txt:3: negative count.\n"),
    ("label beyond 64 bits", ["--labels", "in.txt", "out.png"], f"1\t1\t0\n{U64 + 1}\n",
     "in.txt:2: label out of range.\n"),
    ("fault found after the last row is flipped", ["--flip", "in.txt", "out.png"], "1\t2\t1\n1\n0\n7\n",
     "in.txt:4: too many values.\n"),
    ("output folder missing", ["in.txt", "none/out.png"], "1\t1\t0\n0\n", "none/out.png : file not open.\n"),
    ("output is a folder", ["in.txt", "sub"], "1\t1\t0\n0\n", "sub : not a regular file.\n"),
    ("output is a FIFO", ["in.txt", "fifo"], "1\t1\t0\n0\n", "fifo : not a regular file.\n"),
    ("output is a device", ["in.txt", "device"], "1\t1\t0\n0\n", "device : not a regular file.\n"),
    ("output links to a device", ["in.txt", "null"], "1\t1\t0\n0\n", "null : not a regular file.\n"),
    ("output is a link to nothing", ["in.txt", "dangling"], "1\t1\t0\n0\n", "dangling : file not open.\n"),
]


@pytest.mark.parametrize("name,args,text,err", ERRORS, ids=[e[0] for e in ERRORS])
def test_message(tmp_path, name, args, text, err):
    if text is not None:
        (tmp_path / "in.txt").write_text(text)
    (tmp_path / "sub").mkdir()
    os.mkfifo(tmp_path / "fifo")
    device(tmp_path / "device")
    os.symlink("device", tmp_path / "null")
    os.symlink("nowhere", tmp_path / "dangling")
    before = sorted(os.listdir(tmp_path))
    proc = run(["in.txt", "out.png"] if args is None else args, tmp_path)
    assert (proc.returncode, proc.stderr.decode(), proc.stdout) == (1, err, b"")
    assert sorted(os.listdir(tmp_path)) == before, "a failed run left a file behind"
    assert os.listdir(tmp_path / "sub") == []
    assert os.path.islink(tmp_path / "null") and stat.S_ISCHR(os.stat(tmp_path / "device").st_mode)


MIDDLE = [
    # a fault among many lines, where the reader has plenty of input at hand
    ("fraction", "1.5", "not an integer."),
    ("trailing blank then text", "7 x", "not an integer."),
    ("20 digits", "10000000000000000000", "count above the maximum."),
    ("21 digits", "100000000000000000000", "count above the maximum."),
    ("negative", "-3", "negative count."),
    ("minus alone", "-", "not an integer."),
]


@pytest.mark.parametrize("zeros", [False, True], ids=["mixed", "zeros"])
@pytest.mark.parametrize("name,line,err", MIDDLE, ids=[m[0] for m in MIDDLE])
def test_fault_in_a_long_raster(tmp_path, name, line, err, zeros):
    values = ["0" if zeros else str(v % 97) for v in range(5000)]
    values[2500] = line
    (tmp_path / "in.txt").write_text("100\t50\t99\n" + "\n".join(values) + "\n")
    proc = run(["in.txt", "out.png"], tmp_path)
    assert (proc.returncode, proc.stderr.decode(), proc.stdout) == (1, f"in.txt:2502: {err}\n", b"")
    assert sorted(os.listdir(tmp_path)) == ["in.txt"]


def test_runs_of_zeros_across_reads(tmp_path):
    """More than one read of input, mostly empty cells, a few counts between
    and at the ends of the runs."""
    width, height = 1001, 700
    values = [0] * (width * height)
    for k in [0, 1, 5, 8, 999, 1000, 1001, 4444, 524287, 524288, 524289, len(values) - 1]:
        values[k] = 1
    (tmp_path / "in.txt").write_text(raster(width, height, values))
    assert run(["--grey", "--linear", "in.txt", "out.png"], tmp_path).returncode == 0
    with Image.open(tmp_path / "out.png") as im:
        assert list(im.getdata()) == [255 * v for v in values]


def test_long_raster_with_blanks_and_crlf(tmp_path, fire):
    values = [v % 97 for v in range(5000)]
    plain = picture(tmp_path, raster(100, 50, values, 96))
    text = "100 50 96\r\n" + "".join(f" {v}\t\r\n" if v % 3 else f"{v}\n" for v in values)
    assert picture(tmp_path, text) == plain


def test_failure_keeps_the_older_picture(tmp_path):
    (tmp_path / "out.png").write_bytes(b"older")
    (tmp_path / "in.txt").write_text("2\t1\t1\n1\n")
    proc = run(["in.txt", "out.png"], tmp_path)
    assert (proc.returncode, proc.stderr) == (1, b"in.txt:3: too few values.\n")
    assert sorted(os.listdir(tmp_path)) == ["in.txt", "out.png"]
    assert (tmp_path / "out.png").read_bytes() == b"older"


def test_a_link_is_written_through_and_permissions_kept(tmp_path):
    (tmp_path / "in.txt").write_text("1\t1\t0\n0\n")
    (tmp_path / "real.png").write_bytes(b"older")
    os.chmod(tmp_path / "real.png", 0o600)
    os.symlink("real.png", tmp_path / "link.png")
    assert run(["in.txt", "link.png"], tmp_path).returncode == 0
    assert os.path.islink(tmp_path / "link.png")
    assert (tmp_path / "real.png").read_bytes().startswith(b"\x89PNG")
    assert stat.S_IMODE(os.stat(tmp_path / "real.png").st_mode) == 0o600


# Every signal whose default action ends a process and that a handler can
# catch, but those that sanitizers take for themselves (SIGSEGV, SIGBUS,
# SIGFPE, SIGILL: the unit tests cover them).
FATAL = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTRAP", "SIGABRT", "SIGUSR1", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
         "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGSYS", "SIGPOLL", "SIGPWR", "SIGRTMIN", "SIGRTMAX"]


def no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def interrupted(tmp_path, number, ignored=()):
    """rasterpng stopped by a signal while it waits for rows, its picture's
    temporary file made: (its exit status, the names left in its folder)."""
    def start():
        no_core()
        for s in ignored:
            signal.signal(s, signal.SIG_IGN)
    proc = subprocess.Popen([PROGRAM, "-", "out.png"], cwd=tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=start)
    proc.stdin.write(b"2\t2\t1\n0\n1\n")
    proc.stdin.flush()
    deadline = time.monotonic() + 30
    while not os.listdir(tmp_path) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert os.listdir(tmp_path), "no temporary file was made"
    proc.send_signal(number)
    try:
        proc.stdin.write(b"1\n0\n")
        proc.stdin.close()
    except BrokenPipeError:
        pass
    proc.wait(timeout=30)
    return proc.returncode, sorted(os.listdir(tmp_path))


@pytest.mark.parametrize("name", FATAL)
def test_a_fatal_signal_leaves_nothing_and_ends_the_run(tmp_path, name):
    number = getattr(signal, name)
    assert interrupted(tmp_path, number) == (-number, [])


def test_a_signal_ignored_at_start_stays_ignored(tmp_path):
    assert interrupted(tmp_path, signal.SIGHUP, ignored=[signal.SIGHUP]) == (0, ["out.png"])


def test_standard_input_is_named_dash(tmp_path):
    proc = run(["-", "out.png"], tmp_path, stdin=b"2\t1\t1\n1\nx\n")
    assert (proc.returncode, proc.stderr, proc.stdout) == (1, b"-:3: not an integer.\n", b"")
    assert os.listdir(tmp_path) == []


def test_a_failed_write_of_standard_output(tmp_path):
    with open("/dev/full", "wb") as full:
        proc = run(["-", "-"], tmp_path, stdin=b"1\t1\t1\n1\n", stdout=full)
    assert (proc.returncode, proc.stderr) == (1, b"output write error.\n")


def test_a_closed_standard_output_is_a_failed_write(tmp_path):
    """Standard input as the raster, so the picture's scratch file would be
    the first file opened, on the closed stream's number."""
    proc = subprocess.run([PROGRAM, "-", "-"], cwd=tmp_path, input=b"1\t1\t1\n1\n", stderr=subprocess.PIPE,
                          timeout=60, preexec_fn=lambda: os.close(1))
    assert (proc.returncode, proc.stderr) == (1, b"output write error.\n")
    assert os.listdir(tmp_path) == []


def test_a_bad_raster_writes_nothing_on_standard_output(tmp_path):
    proc = run(["-", "-"], tmp_path, stdin=(raster(300, 300, [1] * 90000) + "x\n").encode())
    assert (proc.returncode, proc.stderr, proc.stdout) == (1, b"-:90002: too many values.\n", b"")


# --- counts -------------------------------------------------------------------

def luminance(c):
    """Relative luminance of an sRGB colour."""
    def linear(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2])


def test_fire_map_runs_black_to_white_and_gets_lighter(fire):
    assert fire[0] == (0, 0, 0) and fire[255] == (255, 255, 255)
    assert len(set(fire)) == 256
    light = [luminance(c) for c in fire]
    assert all(a <= b for a, b in zip(light, light[1:]))
    # Fire, not a grey ramp: the middle is a warm colour, red above green above blue.
    r, g, b = fire[128]
    assert r > g > b


COUNTS = [
    # name, values, header maximum
    ("small counts", [0, 1, 2, 3, 10, 100, 999, 1000], 1000),
    ("maximum above the largest count", [0, 1, 7, 50], 60),
    ("maximum 1", [0, 1, 1, 0], 1),
    ("counts beyond the lookup table", [0, 65535, 65536, 70000, 10**12, 2**40 + 3], 10**13),
    ("64-bit counts", [1, 2**32, 2**60, 2**63, U64], U64),
]


@pytest.mark.parametrize("name,values,top", COUNTS, ids=[c[0] for c in COUNTS])
def test_log_counts(tmp_path, fire, name, values, top):
    got = cells(tmp_path, raster(len(values), 1, values, top))
    assert got == [fire[log_index(v, top)] for v in values]


@pytest.mark.parametrize("name,values,top", COUNTS, ids=[c[0] for c in COUNTS])
def test_linear_counts(tmp_path, fire, name, values, top):
    got = cells(tmp_path, raster(len(values), 1, values, top), "--linear")
    assert got == [fire[linear_index(v, top)] for v in values]


def test_a_single_count_is_never_black(tmp_path, fire):
    assert cells(tmp_path, raster(3, 1, [0, 1, 10**9]), "--linear") == [fire[0], fire[1], fire[255]]


def test_all_zero_is_black(tmp_path):
    assert cells(tmp_path, raster(3, 1, [0, 0, 0])) == [(0, 0, 0)] * 3


@pytest.mark.parametrize("options,index", [((), log_index), (("--linear",), linear_index)])
def test_grey(tmp_path, options, index):
    values, top = [0, 1, 5, 77, 300, 1000], 1000
    (tmp_path / "in.txt").write_text(raster(len(values), 1, values, top))
    assert run(["--grey", *options, "in.txt", "out.png"], tmp_path).returncode == 0
    with Image.open(tmp_path / "out.png") as im:
        assert im.mode == "L"
        assert list(im.getdata()) == [index(v, top) for v in values]


def test_lenient_layout_is_the_same_picture(tmp_path, fire):
    plain = cells(tmp_path, raster(3, 1, [0, 4, 9]))
    for text in ["3 1 9\n0\n4\n9",                       # no final newline
                 "  3 \t1  9 \r\n 0\r\n4 \r\n\t9\t\r\n",  # blanks and CRLF
                 "3\t1\t9\n0\n4\n9\n\n  \n\r\n",          # blank lines after the values
                 "3\t1\t9\n-0\n4\n9\n"]:                  # minus zero
        assert cells(tmp_path, text) == plain, repr(text)


# --- labels -------------------------------------------------------------------

GREY = (128, 128, 128)


def test_labels_zero_black_negative_grey(tmp_path):
    got = cells(tmp_path, raster(5, 1, [0, -1, -2147483648, f"-{U64 + 5}", 0], 0), "--labels")
    assert got == [(0, 0, 0), GREY, GREY, GREY, (0, 0, 0)]


def test_label_colours_are_pinned(tmp_path):
    """Colours of labels never change from one version to the next: pictures
    made today and next year must agree."""
    got = cells(tmp_path, raster(5, 1, [1, 2, 3, 4, U64]), "--labels")
    assert got == PINNED


PINNED = [(36, 96, 242), (108, 179, 9), (179, 9, 157), (36, 242, 208), (9, 179, 58)]


def test_a_label_has_one_colour_in_every_picture(tmp_path):
    alone = cells(tmp_path, raster(1, 1, [7]), "--labels")[0]
    _, _, rows = picture(tmp_path, raster(3, 2, [1, 7, 9, 40000, 12, 7], 99999), "--labels", "--flip", "--scale", "2")
    # Flipped, 2 x 2 pixels a cell: raster row 1 on top, row 0 below.
    assert rows[0][4] == rows[1][5] == rows[2][2] == rows[3][3] == alone
    assert rows[0][0] != alone and rows[2][0] != alone


def test_labels_are_well_separated(tmp_path):
    """A label map of a few dozen regions: no two labels alike, none black or grey."""
    labels = list(range(1, 41))
    colours = cells(tmp_path, raster(len(labels), 1, labels), "--labels")
    assert len(set(colours)) == len(labels)
    assert (0, 0, 0) not in colours and GREY not in colours

    def distance(a, b):
        return math.dist(a, b)
    near = min(distance(a, b) for i, a in enumerate(colours[:12]) for b in colours[i + 1:12])
    assert near > 40, "two of the first 12 labels look alike"
    neighbours = min(distance(a, b) for a, b in zip(colours, colours[1:]))
    assert neighbours > 100, "consecutive labels look alike"


# --- flip, scale, standard streams --------------------------------------------

def test_flip_puts_row_0_at_the_bottom(tmp_path):
    values = [0, 1, 2, 3, 4, 5]  # 2 columns, 3 rows
    text = raster(2, 3, values, 255)
    _, _, top_down = picture(tmp_path, text, "--grey", "--linear")
    size, _, flipped = picture(tmp_path, text, "--grey", "--linear", "--flip")
    assert size == (2, 3)
    assert flipped == top_down[::-1]
    assert [c[0] for c in flipped[2]] == [0, 1]


@pytest.mark.parametrize("scale", [1, 2, 3])
@pytest.mark.parametrize("flip", [False, True])
def test_scale(tmp_path, scale, flip):
    values = [0, 10, 20, 30, 40, 50]  # 3 columns, 2 rows
    options = ["--grey", "--linear", "--scale", str(scale)] + (["--flip"] if flip else [])
    size, _, rows = picture(tmp_path, raster(3, 2, values, 255), *options)
    assert size == (3 * scale, 2 * scale)
    for y, row in enumerate(rows):
        r = 1 - y // scale if flip else y // scale
        assert [c[0] for c in row] == [values[r * 3 + x // scale] for x in range(3 * scale)]


def test_standard_input_to_standard_output(tmp_path):
    text = raster(4, 2, [0, 3, 9, 27, 81, 243, 729, 2187])
    (tmp_path / "in.txt").write_text(text)
    assert run(["--flip", "in.txt", "file.png"], tmp_path).returncode == 0
    proc = run(["--flip", "-", "-"], tmp_path, stdin=text.encode())
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout == (tmp_path / "file.png").read_bytes()
    assert Image.open(io.BytesIO(proc.stdout)).size == (4, 2)


def test_help_and_version(tmp_path):
    proc = run(["--help"], tmp_path)
    assert proc.returncode == 0 and proc.stdout.startswith(USAGE.encode())
    proc = run(["--version"], tmp_path)
    assert proc.returncode == 0 and proc.stdout.startswith(b"rasterpng ")
