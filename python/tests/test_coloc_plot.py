"""quantsuite.coloc_plot and coloc_report against coloc --plot and --report:
the same pixels, the same SVG, the same table in the page, the same
failures."""

import io
import os
import re

import numpy as np
import pytest
from PIL import Image

import quantsuite as qs
from conftest import program, write_tiff


@pytest.fixture(scope="module")
def coloc_program():
    return program("coloc")


def pair(tmp_path, bits=16):
    rng = np.random.default_rng(bits)
    top = 2 ** bits - 1
    x = rng.integers(0, top // 4, (41, 57))
    y = np.clip(x + rng.integers(0, top // 8, x.shape), 0, top)
    labels = (np.arange(x.size).reshape(x.shape) % 3).astype(np.uint16)
    write_tiff(tmp_path / "x.tif", x, bits=bits)
    write_tiff(tmp_path / "y.tif", y, bits=bits)
    write_tiff(tmp_path / "l.tif", labels, bits=16)
    dtype = np.uint8 if bits == 8 else np.uint16
    return x.astype(dtype), y.astype(dtype), labels


CASES = [
    # options of the program, of the call
    ([], {}),
    (["--plot-size", "517"], {"size": 517}),
    (["--labels", "l.tif"], {"labels": "l.tif"}),
    (["--thresholds", "100,200.5"], {"thresholds": (100, 200.5)}),
]


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("args, kw", CASES, ids=["plain", "size", "labels", "thresholds"])
def test_the_pixels_and_files_are_the_programs(tmp_path, coloc_program, bits, args, kw):
    x, y, labels = pair(tmp_path, bits)
    if "labels" in kw:
        kw = dict(kw, labels=labels)
    args = [tmp_path / a if a.endswith(".tif") else a for a in args]
    for suffix in ("png", "svg"):
        done = coloc_program.run(*args, "--plot", tmp_path / f"p.{suffix}", tmp_path / "x.tif", tmp_path / "y.tif")
        assert done.returncode == 0, done.stderr
    # A picture drawn before, at another size with other names, changes
    # nothing: the text's pixels depend on the picture alone.
    qs.coloc_plot(y, x, x_name="another", size=311)
    picture = qs.coloc_plot(x, y, x_name="x.tif", y_name="y.tif", **kw)
    assert isinstance(picture, np.ndarray) and picture.dtype == np.uint8
    want = np.asarray(Image.open(tmp_path / "p.png").convert("RGB"))
    assert picture.shape == want.shape == (round(kw.get("size", 800) * 0.75), kw.get("size", 800), 3)
    np.testing.assert_array_equal(picture, want)
    # Shown inline in a notebook: a PNG of the same pixels.
    shown = np.asarray(Image.open(io.BytesIO(picture._repr_png_())).convert("RGB"))
    np.testing.assert_array_equal(shown, want)
    for suffix in ("png", "svg"):
        assert qs.coloc_plot(x, y, x_name="x.tif", y_name="y.tif", path=tmp_path / f"q.{suffix}", **kw) is None
    assert (tmp_path / "q.svg").read_bytes() == (tmp_path / "p.svg").read_bytes()
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "q.png").convert("RGB")), want)


def test_names_and_the_image_are_the_titles(tmp_path):
    x, y, _ = pair(tmp_path)
    qs.coloc_plot(x, y, x_name="DNA <405>", y_name="actin & co", image="field 'one'", path=tmp_path / "p.svg")
    svg = (tmp_path / "p.svg").read_text(encoding="utf-8")
    assert ">DNA &lt;405&gt;</text>" in svg and ">actin &amp; co</text>" in svg
    assert re.search(r">field &#39;one&#39; · r = [-0-9.]+ · thresholds ", svg)


def test_the_report_holds_the_programs_table(tmp_path, coloc_program):
    x, y, labels = pair(tmp_path)
    done = coloc_program.run("--labels", tmp_path / "l.tif", "--randomize", "9", "--seed", "4",
                             tmp_path / "x.tif", tmp_path / "y.tif")
    assert done.returncode == 0, done.stderr
    page = tmp_path / "r.html"
    assert qs.coloc_report(x, y, page, labels=labels, randomize=9, seed=4, x_name="x.tif", y_name="y.tif") is None
    html = page.read_text(encoding="utf-8")
    rows = re.findall(r"<tr>((?:<td>[^<]*</td>)+)</tr>", html)
    cells = [re.findall(r"<td>([^<]*)</td>", r) for r in rows]
    want = [line.split("\t") for line in done.stdout.splitlines()[1:]]
    assert [c for c in cells if len(c) == len(want[0])] == want
    assert f"quantsuite.coloc_report {qs.__version__}" in html
    assert "57 x 41 pixels, uint16" in html and html.count("<svg") == 1 + len(want)


def test_failures_raise_with_the_programs_messages(tmp_path, coloc_program):
    x, y, _ = pair(tmp_path)
    with pytest.raises(ValueError, match=r"^p\.jpg : a picture's name must end in \.png or \.svg\.$"):
        qs.coloc_plot(x, y, path="p.jpg")
    for size in (99, 8193):
        with pytest.raises(ValueError, match="size"):
            qs.coloc_plot(x, y, size=size)
    with pytest.raises(TypeError):
        qs.coloc_plot(x, y, size=800.0)
    with pytest.raises(TypeError):
        qs.coloc_plot(x, y, x_name=3)
    missing = str(tmp_path / "none" / "r.html")
    want = coloc_program.failure("--report", missing, tmp_path / "x.tif", tmp_path / "y.tif")
    with pytest.raises(OSError) as raised:
        qs.coloc_report(x, y, missing)
    assert str(raised.value) == want == f"{missing} : file not open."
    os.mkdir(tmp_path / "d.png")
    with pytest.raises(OSError, match=r"d\.png : not a regular file\.$"):
        qs.coloc_plot(x, y, path=tmp_path / "d.png")
    assert sorted(os.listdir(tmp_path)) == ["d.png", "l.tif", "x.tif", "y.tif"]
