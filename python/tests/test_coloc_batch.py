"""quantsuite.coloc_batch against coloc --batch and quantsuite.coloc, bit for
bit; its faults; its DataFrames."""

import os
import sys

import numpy as np
import pytest

import quantsuite as qs
from conftest import program, random_image, write_tiff

pd = pytest.importorskip("pandas")

COLUMNS = ["label", "pixels", "mean_x", "mean_y", "pearson", "spearman", "kendall_tau_b", "manders_m1",
           "manders_m2", "overlap", "k1", "k2", "icq", "costes_slope", "costes_intercept", "threshold_x",
           "threshold_y", "pearson_below", "pearson_above", "tm1", "tm2"]
RANDOM = ["random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"]


@pytest.fixture()
def experiment(tmp_path):
    """Four sets in tmp_path/exp: labelled, unlabelled, without a region, and
    one whose y does not match x; the manifest lists them with a condition."""
    exp = tmp_path / "exp"
    rows = []
    for k in range(4):
        x = random_image(k, (30 + k, 20), 4000)
        y = (x // 2 + random_image(10 + k, x.shape, 1000)).astype(np.uint16)
        write_tiff(exp / f"x{k}.tif", x, bits=16)
        write_tiff(exp / f"y{k}.tif", y if k != 3 else y[:, :10], bits=16)
        labels = ""
        if k in (0, 2):
            cells = np.random.default_rng(k).integers(0, 5, x.shape) * (k == 0)
            write_tiff(exp / f"l{k}.tif", cells, bits=16)
            labels = f"l{k}.tif"
        rows.append({"image": f"fov{k}", "x": f"x{k}.tif", "y": f"y{k}.tif", "labels": labels,
                     "condition": "ctl" if k % 2 else "drug"})
    with open(exp / "sets.tsv", "w") as f:
        f.write("image\tx\ty\tlabels\tcondition\n")
        for r in rows:
            f.write("\t".join(r.values()) + "\n")
    return exp, rows


def program_frame(args):
    done = program("coloc").run(*args)
    lines = done.stdout.splitlines()
    columns = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:]]
    first = columns.index("label")
    data = {}
    for k, c in enumerate(columns):
        values = [r[k] for r in rows]
        data[c] = (pd.Series(values, dtype=object) if k < first else
                   np.array(values, dtype=np.int64 if k < first + 2 else np.float64))
    return pd.DataFrame(data), done


def assert_same_frame(got, want):
    assert list(got.columns) == list(want.columns)
    for c in got.columns:
        assert got[c].dtype == want[c].dtype, c
        if got[c].dtype == object:
            assert list(got[c]) == list(want[c]), c
        else:  # bit for bit, NaN included
            np.testing.assert_array_equal(got[c].to_numpy().view(np.int64), want[c].to_numpy().view(np.int64), c)


@pytest.mark.parametrize("options, args", [({}, []), ({"randomize": 7, "block": 2, "seed": 3}, ["--randomize", "7",
                                                                                                 "--block", "2", "--seed",
                                                                                                 "3"]),
                                           ({"thresholds": ("otsu", "15%")}, ["--thresholds", "otsu,15%"])])
def test_equals_the_program(experiment, options, args):
    exp, _ = experiment
    got = qs.coloc_batch(exp / "sets.tsv", **options)
    want, done = program_frame(["--batch", exp / "sets.tsv", *args])
    assert done.returncode == 1 and done.stderr == "fov3: image size not match.\n1 of 4 image sets failed.\n"
    assert_same_frame(got.table, want)
    assert list(got.table.columns[:2]) == ["image", "condition"]
    assert got.table["label"].dtype == np.int64 and got.table["pearson"].dtype == np.float64
    assert got.errors.to_dict("list") == {"image": ["fov3"], "message": ["image size not match."]}
    # The set without a region has one row of NaN.
    empty = got.table[got.table["image"] == "fov2"]
    assert list(empty["label"]) == [0] and list(empty["pixels"]) == [0]
    assert empty[COLUMNS[2:]].isna().all(axis=None)
    if options.get("randomize"):
        assert list(empty["random_rounds"]) == [0.0]


def test_a_list_of_dicts_is_the_manifest(experiment, monkeypatch):
    exp, rows = experiment
    monkeypatch.chdir(exp)
    from_file = qs.coloc_batch(str(exp / "sets.tsv"))
    listed = qs.coloc_batch(rows)
    assert_same_frame(listed.table, from_file.table)
    assert listed.errors.equals(from_file.errors)
    # Keys in the order first met; an absent key an empty field.
    listed = qs.coloc_batch([{"image": "a", "x": "x1.tif", "y": "y1.tif"},
                             {"image": "b", "x": "x1.tif", "y": "y1.tif", "well": 3}])
    assert list(listed.table["well"]) == ["", "3"]
    assert len(listed.errors) == 0 and listed.errors.columns.tolist() == ["image", "message"]


def test_every_set_failing_leaves_an_empty_table(tmp_path):
    write_tiff(tmp_path / "x.tif", np.ones((2, 2)))
    write_tiff(tmp_path / "y.tif", np.ones((2, 3)))
    got = qs.coloc_batch([{"image": "a", "x": tmp_path / "x.tif", "y": tmp_path / "y.tif"}])
    assert len(got.table) == 0 and list(got.table.columns) == ["image"] + COLUMNS
    assert got.errors.to_dict("list") == {"image": ["a"], "message": ["image size not match."]}


@pytest.mark.parametrize("manifest, error, message", [
    ([], ValueError, "manifest has no image sets"),
    ("no-such.tsv", ValueError, "no-such.tsv : file not open."),
    (5, TypeError, "manifest must be a path or a list of dicts"),
    ([{"image": "a", "x": "x.tif", "y": "x.tif"}, 3], TypeError, "manifest[1] must be a dict, not int"),
    ([{"image": "a", "x": "x.tif"}], ValueError, "manifest: no column named y."),
    ([{"image": "a", "x": "x.tif", "y": "x.tif"}, {"image": "a", "x": "x.tif", "y": "x.tif"}], ValueError,
     "manifest[1]: image a is also manifest[0]'s."),
    ([{"image": "a", "x": "x.tif", "y": "gone.tif"}], ValueError, "manifest[0]: gone.tif : not found."),
    ([{"image": "a\tb", "x": "x.tif", "y": "x.tif"}], ValueError, "manifest[0]['image'] holds a tab or a line end"),
])
def test_faults(tmp_path, monkeypatch, manifest, error, message):
    monkeypatch.chdir(tmp_path)
    write_tiff(tmp_path / "x.tif", np.ones((2, 2)))
    with pytest.raises(error) as caught:
        qs.coloc_batch(manifest)
    assert str(caught.value) == message


def test_options_checked_as_coloc_checks_them(tmp_path):
    for options in ({"thresholds": ("15 %", 1)}, {"randomize": -1}, {"thresholds": (True, 2)}):
        with pytest.raises(Exception) as single:
            qs.coloc(np.ones(2, np.uint8), np.ones(2, np.uint8), **options)
        with pytest.raises(type(single.value)) as batch:
            qs.coloc_batch(tmp_path / "none.tsv", **options)
        assert str(batch.value) == str(single.value)


def test_without_pandas(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError) as caught:
        qs.coloc_batch("sets.tsv")
    assert str(caught.value) == ("quantsuite.coloc_batch needs pandas: pip install 'quantsuite[pandas]', or the "
                                 "Debian package python3-pandas")


@pytest.mark.parametrize("per_task", [1, 3])
def test_dask_equals_coloc_batch(experiment, client, monkeypatch, per_task):
    qd = pytest.importorskip("quantsuite.dask")
    exp, rows = experiment
    want = qs.coloc_batch(exp / "sets.tsv", thresholds=("otsu", 1000), randomize=4)
    lazy = qd.coloc_batch(exp / "sets.tsv", thresholds=("otsu", 1000), randomize=4, sets_per_task=per_task)
    got = lazy.compute()
    assert_same_frame(got.table, want.table)
    assert got.errors.equals(want.errors)
    # A list of dicts: the workers open its paths relative to this folder.
    monkeypatch.chdir(exp)
    got = qd.coloc_batch(rows, thresholds=("otsu", 1000), randomize=4, sets_per_task=per_task).compute()
    assert_same_frame(got.table, want.table)
    # Faults are found before anything is computed, as coloc_batch finds them.
    for bad in ([{"image": "a", "x": "x0.tif", "y": "gone.tif"}], "gone.tsv"):
        with pytest.raises(ValueError) as single:
            qs.coloc_batch(bad)
        with pytest.raises(ValueError) as spread:
            qd.coloc_batch(bad)
        assert str(spread.value) == str(single.value)


def test_a_cancelled_batch_stops(experiment):
    from quantsuite import _core
    exp, _ = experiment
    cancel = _core._CancelFlag()
    cancel.set()
    with pytest.raises(KeyboardInterrupt):
        _core._coloc_batch(str(exp / "sets.tsv"), None, cancel=cancel)


def test_channels_and_frames_equal_the_program(tmp_path, client):
    """channels, frame and per_frame per set's files: the program's table,
    the frame column after the copied ones (int64), y empty with channels."""
    tifffile = pytest.importorskip("tifffile")
    qd = pytest.importorskip("quantsuite.dask")
    rng = np.random.default_rng(5)
    tzcyx = rng.integers(0, 3000, (3, 2, 2, 12, 9)).astype(np.uint16)
    tifffile.imwrite(tmp_path / "time.tif", tzcyx, imagej=True, metadata={"axes": "TZCYX"})
    write_tiff(tmp_path / "l.tif", np.arange(12 * 9).reshape(12, 9) // 30, bits=16)
    with open(tmp_path / "sets.tsv", "w") as f:
        f.write("image\tx\ty\tlabels\twell\nt1\ttime.tif\t\t\tA1\nt2\ttime.tif\ttime.tif\tl.tif\tA2\n")
    for options, args in [({"per_frame": True}, ["--per-frame"]), ({"frame": 2}, ["--frame", "2"])]:
        got = qs.coloc_batch(tmp_path / "sets.tsv", channels=(1, "0"), **options)
        want, done = program_frame(["--batch", tmp_path / "sets.tsv", "--channels", "1,0", *args])
        assert done.returncode == 0 and done.stderr == ""
        if "per_frame" in options:
            want["frame"] = want["frame"].astype(np.int64)
            assert list(got.table.columns[:3]) == ["image", "well", "frame"]
            assert list(got.table["frame"][:3]) == [0, 1, 2]
        assert_same_frame(got.table, want)
        spread = qd.coloc_batch(tmp_path / "sets.tsv", channels=(1, "0"), sets_per_task=1, **options).compute()
        assert_same_frame(spread.table, got.table)
    # y empty only with channels; the selection checked as quantsuite.coloc checks it.
    with pytest.raises(ValueError) as caught:
        qs.coloc_batch(tmp_path / "sets.tsv")
    assert str(caught.value) == f"{tmp_path / 'sets.tsv'}:2: the y path is empty."
    with pytest.raises(ValueError) as caught:
        qs.coloc_batch(tmp_path / "sets.tsv", channels=(0, 1), frame=0, per_frame=True)
    assert str(caught.value) == "per_frame is not taken with frame"


def test_a_report_is_the_programs(experiment, tmp_path):
    """report= writes the page of coloc --batch --report: the same options,
    sections and failed sets; only the header's program and call differ."""
    exp, _ = experiment
    got = qs.coloc_batch(exp / "sets.tsv", randomize=3, seed=2, report=tmp_path / "py.html")
    done = program("coloc").run("--batch", exp / "sets.tsv", "--randomize", "3", "--seed", "2", "--report",
                                tmp_path / "prog.html")
    assert done.returncode == 1 and len(got.errors) == 1
    ours, theirs = ((tmp_path / n).read_text(encoding="utf-8") for n in ("py.html", "prog.html"))
    cut = ours.index("<h2>Options in effect</h2>")
    assert ours[cut:] == theirs[theirs.index("<h2>Options in effect</h2>"):]
    assert "quantsuite.coloc_batch" in ours[:cut] and ours.count("<section") == 5
    with pytest.raises(OSError) as caught:
        qs.coloc_batch(exp / "sets.tsv", report=tmp_path / "none" / "r.html")
    assert str(caught.value) == f"{tmp_path / 'none' / 'r.html'} : file not open."
    assert not (tmp_path / "none").exists()
