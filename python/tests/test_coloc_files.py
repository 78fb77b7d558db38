"""quantsuite.coloc and quantsuite.dask.coloc on paths (channels, frames,
Z planes as the program reads them) and on (Z, Y, X) arrays with one plane
of labels; the same bad calls refused alike by both."""

import numpy as np
import pytest
import tifffile

import quantsuite as qs
import quantsuite.dask as qd
from conftest import program

COLUMNS = ["label", "pixels", "mean_x", "mean_y", "pearson", "spearman", "kendall_tau_b", "manders_m1", "manders_m2",
           "overlap", "k1", "k2", "icq", "costes_slope", "costes_intercept", "threshold_x", "threshold_y",
           "pearson_below", "pearson_above", "tm1", "tm2"]
RANDOM = ["random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"]


@pytest.fixture(scope="module")
def coloc_program():
    return program("coloc")


def program_table(coloc_program, *args):
    done = coloc_program.run(*args)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    lines = done.stdout.splitlines()
    columns = lines[0].split("\t")
    integral = {"frame", "label", "pixels"}
    rows = [line.split("\t") for line in lines[1:]]
    return {c: np.array([int(r[k]) if c in integral else float(r[k]) for r in rows],
                        dtype=np.int64 if c in integral else np.float64) for k, c in enumerate(columns)}


def assert_same_table(got, want):
    assert list(got) == list(want)
    for column in got:
        assert got[column].dtype == want[column].dtype, column
        np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    work = tmp_path_factory.mktemp("coloc_files")
    rng = np.random.default_rng(3)
    tzcyx = rng.integers(0, 3000, (2, 3, 2, 14, 17)).astype(np.uint16)
    tzcyx[:, :, 1] = tzcyx[:, :, 0] // 3 + tzcyx[:, :, 1] // 5
    tifffile.imwrite(work / "time.tif", tzcyx, imagej=True, metadata={"axes": "TZCYX"})
    cyx = rng.integers(0, 255, (3, 20, 16)).astype(np.uint8)
    tifffile.imwrite(work / "cells.ome.tif", cyx, tile=(16, 16), compression="zlib",
                     metadata={"axes": "CYX", "Channel": {"Name": ["DNA", "Actin", "Tubulin"]}})
    labels = (np.arange(14 * 17).reshape(14, 17) // 40).astype(np.int32)
    tifffile.imwrite(work / "labels.tif", labels, metadata=None)
    return {"dir": work, "tzcyx": tzcyx, "cyx": cyx, "labels": labels}


def test_paths_equal_the_program(files, coloc_program):
    d = files["dir"]
    for args, kw in [(["--channels", "DNA,2", d / "cells.ome.tif"], dict(channels=("DNA", 2))),
                     (["--frame", "1", "--channels", "1,0", d / "time.tif"], dict(channels=(1, 0), frame=1)),
                     (["--per-frame", "--labels", d / "labels.tif", "--channels", "0,1", d / "time.tif"],
                      dict(channels=(0, 1), per_frame=True, labels=str(d / "labels.tif"))),
                     (["--randomize", "5", "--frame", "0", "--channels", "0,1", d / "time.tif"],
                      dict(channels=(0, 1), frame=0, randomize=5))]:
        want = program_table(coloc_program, *args)
        x = args[-1]
        assert_same_table(qs.coloc(x, **kw), want)
        assert_same_table(qd.coloc(x, **kw).compute(), want)
    assert list(qs.coloc(d / "time.tif", channels=(0, 1), per_frame=True))[:2] == ["frame", "label"]


def test_arrays_of_planes_equal_the_paths(files):
    d, tzcyx, labels = files["dir"], files["tzcyx"], files["labels"]
    x, y = tzcyx[1, :, 0], tzcyx[1, :, 1]
    want = qs.coloc(d / "time.tif", channels=(0, 1), frame=1, labels=d / "labels.tif")
    # One plane of labels applies to every Z plane.
    assert_same_table(qs.coloc(x, y, labels), want)
    assert_same_table(qs.coloc(x, y, np.broadcast_to(labels, x.shape).copy()), want)
    import dask.array as da
    assert_same_table(qd.coloc(da.from_array(x, chunks=(1, 7, 17)), da.from_array(y, chunks=(1, 7, 17)),
                               da.from_array(labels, chunks=7)).compute(), want)
    ch = files["cyx"]
    assert_same_table(qs.coloc(d / "cells.ome.tif", d / "cells.ome.tif", channels=("Actin", "Tubulin")),
                      qs.coloc(ch[1], ch[2]))


@pytest.mark.parametrize("call, error, text", [
    (dict(x="cells.ome.tif", y="cells.ome.tif"), qs.TiffError,
     r"cells\.ome\.tif : 3 channels; choose two with --channels\.$"),
    (dict(x="cells.ome.tif", channels=("DNA", "Golgi")), qs.TiffError, r"cells\.ome\.tif : no channel Golgi\.$"),
    (dict(x="time.tif", channels=(0, 1)), qs.TiffError,
     r"time\.tif : 2 frames; choose one with --frame or use --per-frame\.$"),
    (dict(x="time.tif", channels=(0, 1), frame=2), qs.TiffError, r"time\.tif : no frame 2\.$"),
    (dict(x="time.tif", channels=(0, 1), frame=0, per_frame=True), ValueError, "per_frame is not taken with frame"),
    (dict(x="time.tif"), TypeError, "y is needed unless channels names two channels of x"),
    (dict(x="time.tif", y=np.zeros(3, np.uint8)), TypeError, "y must be a path"),
    (dict(x="time.tif", channels=(0,)), TypeError, r"channels must be a pair of channels"),
    (dict(x="time.tif", channels=(0, -1)), ValueError, r"channels\[1\] must be at least 0"),
    (dict(x="time.tif", channels=(0, "a,b")), ValueError, r"channels\[1\] must be a channel name without commas"),
    (dict(x="time.tif", channels=(0, 1), frame=True), TypeError, "frame must be an integer"),
    (dict(x="time.tif", channels=(0, 1), per_frame=1), TypeError, "per_frame must be a bool"),
    (dict(x="time.tif", channels=(0, 1), randomize=-1), ValueError, "randomize must be at least 0"),
    (dict(x="none.tif", channels=(0, 1)), qs.TiffError, r"none\.tif : file not found\.$"),
    (dict(x=np.zeros(3, np.uint8), y=np.zeros(3, np.uint8), channels=(0, 1)), TypeError,
     "channels, frame and per_frame are taken with paths only"),
    (dict(x=np.zeros(3, np.uint8)), TypeError, "y is needed with arrays"),
    (dict(x=np.zeros((2, 3, 4), np.uint8), y=np.zeros((2, 3, 4), np.uint8), labels=np.zeros((4, 3), np.int32)),
     ValueError, r"image size not match\.$"),
])
def test_bad_calls_alike_from_both(files, monkeypatch, call, error, text):
    monkeypatch.chdir(files["dir"])
    for coloc in (qs.coloc, lambda **kw: qd.coloc(**kw).compute()):
        with pytest.raises(error, match=text):
            coloc(**call)
