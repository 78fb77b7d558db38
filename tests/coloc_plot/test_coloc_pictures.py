"""coloc --plot and --report as a reader meets them: the SVG's text, the PNG's
pixels, names that need escaping, and the report loaded in headless Chromium
with nothing requested over the network.

Run by CTest with Debian's python3 (pytest, PIL); COLOC names the program,
TIFFGEN the folder of tiffgen.py and CHROMIUM the browser (the report's
browser cases are skipped without it)."""

import collections
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from html import unescape

import pytest
from PIL import Image

PROGRAM = os.environ.get("COLOC", "coloc")
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium")
sys.path.insert(0, os.environ.get("TIFFGEN", os.path.join(os.path.dirname(__file__), "..", "tools")))
import tiffgen  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
WIDTH, HEIGHT = 48, 32


@pytest.fixture
def work(tmp_path):
    # Y follows X with some scatter, so that Costes' line and thresholds
    # fall inside the picture, and few enough values that the cells fill it.
    xs = [(7 * i) % 61 + 3 for i in range(WIDTH * HEIGHT)]
    ys = [x // 2 + (13 * i) % 23 for i, x in enumerate(xs)]
    (tmp_path / "x.tif").write_bytes(tiffgen.image(WIDTH, HEIGHT, xs))
    (tmp_path / "y.tif").write_bytes(tiffgen.image(WIDTH, HEIGHT, ys))
    return tmp_path


def run(work, *args, **kw):
    return subprocess.run([PROGRAM, *args], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          **kw)


def texts(path):
    root = ET.parse(path).getroot()
    return root, ["".join(t.itertext()) for t in root.iter(SVG + "text")]


def test_the_svg_keeps_titles_ticks_legend_and_colour_bar_as_text(work):
    proc = run(work, "--plot", "p.svg", "x.tif", "y.tif")
    assert (proc.returncode, proc.stderr) == (0, b"")
    root, words = texts(work / "p.svg")
    assert (root.get("width"), root.get("height")) == ("800", "600")
    assert words.count("x.tif") == 1 and words.count("y.tif") == 1  # the axes' channels
    title = next(w for w in words if w.startswith("x.tif "))
    assert re.search(r"^x\.tif · r = 0\.\d+ · thresholds \d", title), title
    # Ticks in sample values in nice steps, from 0 to each channel's maximum.
    assert {"0", "10", "20", "30", "40", "50", "60"} <= set(words), words
    assert "pixels per cell (log scale)" in words and "1" in words
    assert any(w.startswith("y = ") and " x + " in w for w in words)
    assert any(w.startswith("threshold X = ") for w in words) and any(w.startswith("threshold Y = ") for w in words)
    images = list(root.iter(SVG + "image"))
    assert len(images) == 2 and all(i.get("href").startswith("data:image/png;base64,") for i in images)


def test_the_png_is_the_same_picture_and_not_mostly_one_colour(work):
    assert run(work, "--plot", "p.png", "x.tif", "y.tif").returncode == 0
    assert run(work, "--plot", "p.svg", "--plot-size", "800", "x.tif", "y.tif").returncode == 0
    picture = Image.open(work / "p.png")
    root, _ = texts(work / "p.svg")
    assert picture.mode == "RGB" and picture.size == (int(root.get("width")), int(root.get("height")))
    pixels = list(picture.getdata())
    colours = collections.Counter(pixels)
    assert colours.most_common(1)[0][1] < 0.85 * len(pixels)
    assert len(colours) > 50
    # Costes' line, the thresholds and the count map all drawn.
    assert colours[(0, 90, 255)] > 100
    assert colours[(0, 150, 70)] > 100 and colours[(0, 170, 190)] > 100
    assert sum(n for (r, g, b), n in colours.items() if r > 150 and b < 80 and g < 230) > 1000


def test_the_size_sets_the_width_and_another_suffix_is_refused(work):
    assert run(work, "--plot", "P.SVG", "--plot-size", "400", "x.tif", "y.tif").returncode == 0
    root, _ = texts(work / "P.SVG")
    assert (root.get("width"), root.get("height")) == ("400", "300")
    before = sorted(os.listdir(work))
    for name in ("p.jpg", "p.png.txt", "svg", "p.html"):
        proc = run(work, "--plot", name, "x.tif", "y.tif")
        err = f"{name} : a picture's name must end in .png or .svg.\n".encode()
        assert (proc.returncode, proc.stderr, proc.stdout) == (1, err, b"")
    assert sorted(os.listdir(work)) == before


NASTY = "a<b&c\"d'e>.tif"


def test_names_are_escaped_in_the_svg_and_the_report(work):
    os.rename(work / "x.tif", work / NASTY)
    proc = run(work, "--plot", "p.svg", "--report", "r.html", NASTY, "y.tif")
    assert (proc.returncode, proc.stderr) == (0, b"")
    _, words = texts(work / "p.svg")
    assert words.count(NASTY) == 1 and any(w.startswith(NASTY + " ") for w in words)
    html = (work / "r.html").read_text(encoding="utf-8")
    assert NASTY not in html
    assert "a&lt;b&amp;c&quot;d&#39;e&gt;.tif" in html


# --- the report --------------------------------------------------------------

def chromium(path, tmp_path):
    """The DOM Chromium builds from the file, and its log."""
    profile = tempfile.mkdtemp(dir=tmp_path)
    args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--enable-logging=stderr", "--v=0",
            f"--user-data-dir={profile}", "--dump-dom", f"file://{path}"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return proc.stdout.decode(), proc.stderr.decode(errors="replace")


def page_faults(html, log):
    """What makes a page not self-contained or broken: an address outside the
    file, a console message, a failed load."""
    faults = re.findall(r"""(?:src|href|url)\s*[=(]\s*["']?\s*(?:https?:|//|ftp:)[^"'\s)>]*""", html, re.I)
    faults += [line for line in log.splitlines()
               if re.search(r"CONSOLE|Failed to load|net::ERR_|Refused to|Uncaught", line)]
    return faults


def dom_table(dom):
    """The rows of the DOM's results table, header first, cells as text."""
    body = dom[dom.index('<table class="results">'):]
    body = body[:body.index("</table>")]
    rows = []
    for row in re.findall(r"<tr>(.*?)</tr>", body, re.S):
        rows.append([re.sub(r"<[^>]*>", "", c) for c in re.findall(r"<t[hd][^>]*>(.*?)</t[hd]>", row, re.S)])
    return rows


needs_chromium = pytest.mark.skipif(CHROMIUM is None or not os.access(CHROMIUM, os.X_OK), reason="no chromium")


@needs_chromium
def test_the_check_sees_a_page_that_is_not_self_contained(tmp_path):
    page = tmp_path / "bad.html"
    page.write_text('<!DOCTYPE html><html><body><img src="http://127.0.0.1:9/x.png">'
                    "<script>console.error('broken'); undefinedFunction();</script></body></html>")
    dom, log = chromium(page, tmp_path)
    faults = page_faults(page.read_text(encoding="utf-8"), log)
    assert any("http://127.0.0.1:9/x.png" in f for f in faults)
    assert any("CONSOLE" in f or "Uncaught" in f for f in faults), log


@needs_chromium
@pytest.mark.parametrize("options", [[], ["--randomize", "30", "--seed", "7"], ["--labels", "l.tif"]],
                         ids=["plain", "test", "labels"])
def test_the_report_shows_the_table_in_chromium_and_requests_nothing(work, tmp_path, options):
    (work / "l.tif").write_bytes(tiffgen.image(WIDTH, HEIGHT, [1 + (i % WIDTH) * 3 // WIDTH for i in
                                                               range(WIDTH * HEIGHT)]))
    plain = run(work, *options, "x.tif", "y.tif")
    proc = run(work, *options, "--report", "r.html", "x.tif", "y.tif")
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout == plain.stdout  # the table is still printed, the same
    table = [line.split("\t") for line in proc.stdout.decode().splitlines()]
    html = (work / "r.html").read_text(encoding="utf-8")
    dom, log = chromium(work / "r.html", tmp_path)
    assert page_faults(html, log) == []
    assert dom_table(dom) == table
    assert re.search(r"<td>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</td>", dom)
    version = run(work, "--version").stdout.decode().split()[1]
    assert f"coloc {version}" in dom
    assert "x.tif" in dom and f"{WIDTH} x {HEIGHT} pixels, 8 bits" in dom
    assert dom.count("<svg") == 1 + (len(table) - 1 if "--randomize" in options else 0)
    if "--randomize" in options:
        assert "observed r = " in dom and "p = " in dom
    link = re.search(r'<a download="x.tif.tsv" href="data:text/tab-separated-values;charset=utf-8,([^"]*)"', dom)
    from urllib.parse import unquote
    assert link and unquote(link.group(1)) == proc.stdout.decode()


def ignore_xfsz():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))


def test_a_report_that_cannot_be_written_leaves_nothing(work):
    os.symlink("/dev/null", work / "dev.html")
    before = sorted(os.listdir(work))
    for args, err, kw in ((["--report", "none/r.html"], "none/r.html : file not open.\n", {}),
                          (["--report", "dev.html"], "dev.html : not a regular file.\n", {}),
                          # A full disk: the file may not grow past 1000 bytes.
                          (["--report", "r.html"], "r.html : output write error.\n", {"preexec_fn": ignore_xfsz})):
        proc = run(work, *args, "x.tif", "y.tif", **kw)
        assert (proc.returncode, proc.stderr.decode(), proc.stdout) == (1, err, b"")
        assert sorted(os.listdir(work)) == before


@needs_chromium
def test_a_click_on_a_header_sorts_the_rows(work, tmp_path):
    labels = [1 + (i * 7 + i // WIDTH) % 5 for i in range(WIDTH * HEIGHT)]
    (work / "l.tif").write_bytes(tiffgen.image(WIDTH, HEIGHT, labels))
    proc = run(work, "--labels", "l.tif", "--report", "r.html", "x.tif", "y.tif")
    assert proc.returncode == 0, proc.stderr
    table = [line.split("\t") for line in proc.stdout.decode().splitlines()]
    column = table[0].index("pearson")
    html = (work / "r.html").read_text(encoding="utf-8")
    for clicks, reverse in ((1, False), (2, True)):
        # The page as a reader leaves it after clicking the header.
        click = "".join('document.querySelectorAll("table.results th")[%d].click();' % column for _ in range(clicks))
        page = tmp_path / f"clicked{clicks}.html"
        page.write_text(encoding="utf-8", data=html.replace("</body>", f"<script>{click}</script>\n</body>"))
        dom, log = chromium(page, tmp_path)
        assert page_faults("", log) == []
        rows = dom_table(dom)
        assert rows[0] == table[0]
        assert rows[1:] == sorted(table[1:], key=lambda r: float(r[column]), reverse=reverse)
        assert rows[1:] != table[1:]  # the order did change
        assert f'aria-sort="{"descending" if reverse else "ascending"}">pearson</th>' in dom


def test_a_failed_table_leaves_neither_picture_nor_report(work):
    before = sorted(os.listdir(work))
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([PROGRAM, "--plot", "p.svg", "--report", "r.html", "x.tif", "y.tif"], cwd=work,
                              stdout=full, stderr=subprocess.PIPE, timeout=120)
    assert (proc.returncode, proc.stderr) == (1, b"output write error.\n")
    assert sorted(os.listdir(work)) == before


def test_a_name_that_is_not_utf8_is_drawn_with_replacements(work):
    name = b"caf\xe9\x01.tif"
    os.rename(work / "x.tif", os.path.join(os.fsencode(work), name))
    proc = subprocess.run([PROGRAM, "--plot", "p.svg", "--report", "r.html", name, "y.tif"], cwd=work,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert (proc.returncode, proc.stderr) == (0, b"")
    _, words = texts(work / "p.svg")  # still well-formed XML
    assert "caf\ufffd\ufffd.tif" in words
    assert run(work, "--plot", "p.png", name, "y.tif").returncode == 0
    assert "caf\ufffd\ufffd.tif" in (work / "r.html").read_text(encoding="utf-8")


def test_channel_names_from_ome_metadata_title_the_axes_escaped(work):
    tifffile = pytest.importorskip("tifffile")
    import numpy as np
    xs = np.array([(7 * i) % 61 + 3 for i in range(WIDTH * HEIGHT)], np.uint8).reshape(HEIGHT, WIDTH)
    # tifffile leaves a double quote in a name unescaped in its XML, so the
    # quote here is a single one.
    for name, channel, values in (("x.ome.tif", "DNA <405> & 'co'", xs), ("y.ome.tif", "actin & <488>", xs // 2)):
        tifffile.imwrite(work / name, values, ome=True, metadata={"axes": "YX", "Channel": {"Name": channel}})
    proc = run(work, "--plot", "p.svg", "--report", "r.html", "x.ome.tif", "y.ome.tif")
    assert (proc.returncode, proc.stderr) == (0, b"")
    _, words = texts(work / "p.svg")
    assert "DNA <405> & 'co'" in words and "actin & <488>" in words
    assert any(w.startswith("x.ome.tif · r = ") for w in words)  # the image is still the file
    html = (work / "r.html").read_text(encoding="utf-8")
    assert "DNA &lt;405&gt; &amp; &#39;co&#39;" in html and "DNA <405>" not in html
    assert f"{WIDTH} x {HEIGHT} pixels, 8 bits uint8, axes YX, 1 channel (actin &amp; &lt;488&gt;)" in html


# --- the report of a batch ---------------------------------------------------

def dom_tables(dom):
    """Every results table of the DOM, its cells' text unescaped."""
    starts = [m.start() for m in re.finditer('<table class="results">', dom)]
    return [[[unescape(c) for c in row] for row in dom_table(dom[start:])] for start in starts]


def batch_work(work):
    """Three sets in a manifest: one labelled (a name and a field that need
    escaping), one of every pixel, one whose Y is cut short."""
    (work / "l.tif").write_bytes(tiffgen.image(WIDTH, HEIGHT, [1 + (i % WIDTH) * 3 // WIDTH for i in
                                                               range(WIDTH * HEIGHT)]))
    (work / "cut.tif").write_bytes(b"II*\0cut")
    (work / "sets.tsv").write_text("image\twell\tx\ty\tlabels\n"
                                   "a<1>\tA&1\tx.tif\ty.tif\tl.tif\nb\tB1\tx.tif\ty.tif\t\nbad\tC1\tx.tif\tcut.tif\t\n",
                                   encoding="utf-8")


@needs_chromium
def test_a_batch_report_has_a_section_per_set_and_its_failures_in_chromium(work, tmp_path):
    batch_work(work)
    options = ["--batch", "sets.tsv", "--randomize", "5", "--seed", "3"]
    plain = run(work, *options)
    proc = run(work, *options, "--report", "r.html")
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, plain.stdout, plain.stderr)
    assert proc.stderr == b"bad: cut.tif : unexpected end of file.\n1 of 3 image sets failed.\n"
    table = [line.split("\t") for line in proc.stdout.decode().splitlines()]
    page = (work / "r.html").read_text(encoding="utf-8")
    dom, log = chromium(work / "r.html", tmp_path)
    assert page_faults(page, log) == []
    # One table per measured set, each under the batch's header: their rows
    # together are the program's, in order.
    tables = dom_tables(dom)
    assert len(tables) == 2 and all(t[0] == table[0] for t in tables)
    assert [row for t in tables for row in t[1:]] == table[1:]
    assert [r[0] for r in tables[0][1:]] == ["a<1>"] * 3 and tables[0][1][1] == "A&1"
    assert "a&lt;1&gt;" in page and "A&amp;1" in page and "a<1>" not in page
    sections = re.findall(r"<h2>(.*?)</h2>", dom)
    assert sections == ["Options in effect", "a&lt;1&gt;", "b", "bad", "Failed sets (1 of 3)"]
    assert "<li>bad: <code>cut.tif : unexpected end of file.</code></li>" in dom
    # Each measured set's scatter picture and its regions' rounds.
    assert dom.count("<svg") == (1 + 3) + (1 + 1)
    assert "<th>--batch</th><td>sets.tsv</td>" in dom
    assert "--plot</th>" not in dom


def test_a_batch_report_is_put_in_place_after_the_table_or_not_at_all(work):
    batch_work(work)
    before = sorted(os.listdir(work))
    for args, err in ((["--report", "none/r.html"], "none/r.html : file not open.\n"),
                      (["--plot", "p.png", "--report", "r.html"], "--plot : not taken with --batch.\n")):
        proc = run(work, "--batch", "sets.tsv", *args)
        assert (proc.returncode, proc.stderr.decode(), proc.stdout) == (1, err, b"")
        assert sorted(os.listdir(work)) == before
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([PROGRAM, "--batch", "sets.tsv", "--report", "r.html"], cwd=work, stdout=full,
                              stderr=subprocess.PIPE, timeout=120)
    assert proc.returncode == 1 and proc.stderr.endswith(b"output write error.\n")
    assert sorted(os.listdir(work)) == before
    # Every set failing: no table, and a report of the failures.
    (work / "fail.tsv").write_text("image\tx\ty\nbad\tx.tif\tcut.tif\n", encoding="utf-8")
    proc = run(work, "--batch", "fail.tsv", "--report", "r.html")
    assert (proc.returncode, proc.stdout) == (1, b"")
    page = (work / "r.html").read_text(encoding="utf-8")
    assert '<table class="results">' not in page
    assert "<li>bad: <code>cut.tif : unexpected end of file.</code></li>" in page
