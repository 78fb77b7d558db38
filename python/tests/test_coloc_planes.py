"""_core._coloc_planes, the slices of one series added to one run: the same
table as the coloc program on the series' directories (text-raster label
slices included), as _coloc on the stack of equal slices, and the program
reading its labels from a FIFO."""

import os
import subprocess
import threading

import numpy as np
import pytest

from conftest import write_tiff
from test_coloc import COLUMNS, assert_same_table, coloc_program, correlated, program_table  # noqa: F401
from test_coloc_random import RANDOM

import quantsuite as qs

core = qs._core


def assert_same(got, want):
    assert list(got) == list(want)
    for column in want:
        np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)


def write_raster(path, labels):
    path.parent.mkdir(parents=True, exist_ok=True)
    height, width = labels.shape
    path.write_text(f"{width}\t{height}\t{int(labels.max())}\n" + "".join(f"{v}\n" for v in labels.ravel()))


def series(tmp_path, sizes, raster_labels):
    planes = []
    for k, shape in enumerate(sizes):
        x, y = correlated(20 + k, shape, 65535)
        labels = (np.arange(x.size).reshape(shape) % 3) * 7 - 7
        if not raster_labels:
            labels = labels + 7
        write_tiff(tmp_path / "x" / f"s{k}.tif", x, bits=16)
        write_tiff(tmp_path / "y" / f"s{k}.tif", y, bits=16)
        if raster_labels:
            write_raster(tmp_path / "l" / f"s{k}.txt", labels)
        else:
            write_tiff(tmp_path / "l" / f"s{k}.tif", labels, bits=16)
        planes.append((x.astype(np.uint16), y.astype(np.uint16), labels))
    return planes


@pytest.mark.parametrize("raster_labels", [False, True])
def test_planes_equal_the_program_on_a_series(tmp_path, coloc_program, raster_labels):
    planes = series(tmp_path, [(9, 12), (5, 7), (9, 12)], raster_labels)
    d = [tmp_path / "x", tmp_path / "y"]
    assert_same_table(core._coloc_planes([(x, y, None) for x, y, _ in planes]), program_table(coloc_program, *d))
    want = program_table(coloc_program, "--labels", tmp_path / "l", *d)
    assert_same_table(core._coloc_planes(planes), want)


def test_planes_equal_a_stack_with_the_test():
    x, y = correlated(3, (4, 13, 11), 255)
    labels = (np.arange(x.size).reshape(x.shape) // 17) % 3
    for given in (None, labels):
        for kw in ({}, {"randomize": 50, "block": 2, "seed": 9}, {"thresholds": (10, 20)}):
            planes = [(x[z].astype(np.uint8), y[z].astype(np.uint8), None if given is None else given[z])
                      for z in range(len(x))]
            stack = core._coloc(x.astype(np.uint8), y.astype(np.uint8), given, kw.get("thresholds"),
                                kw.get("randomize", 0), kw.get("block", 3), kw.get("seed", 0))
            got = core._coloc_planes(planes, **kw)
            assert list(got)[len(COLUMNS):] == (RANDOM if kw.get("randomize") else [])
            assert_same(got, stack)


@pytest.mark.parametrize("call, error, text", [
    (lambda p: core._coloc_planes(p, randomize=2 ** 64 - 1), ValueError, "randomize must be from 0 to 4294967295"),
    (lambda p: core._coloc(p[0][0], p[0][1], None, None, 2 ** 32, 3, 0), ValueError,
     "randomize must be from 0 to 4294967295"),
    (lambda p: core._coloc_planes([p[0], (p[1][0], p[1][1], None)]), ValueError,
     "labels must be given for every plane or for none"),
    (lambda p: core._coloc_planes([(p[0][0][None], p[0][1][None], None)]), ValueError, "each plane must be a 2-D array"),
    (lambda p: core._coloc_planes([]), ValueError, "planes must hold at least one plane"),
    (lambda p: core._coloc_planes("xy"), TypeError, "planes must be a sequence of (x, y, labels) tuples"),
    (lambda p: core._coloc_planes([p[0][:2]]), TypeError, "planes must be a sequence of (x, y, labels) tuples"),
    (lambda p: core._coloc_planes([(p[0][0], p[1][1], None)]), ValueError, "image size not match."),
])
def test_bad_planes(call, error, text):
    x, y = correlated(1, (3, 4), 255)
    small = correlated(2, (2, 2), 255)
    p = [(x.astype(np.uint8), y.astype(np.uint8), np.ones((3, 4), np.int64)),
         (small[0].astype(np.uint8), small[1].astype(np.uint8), np.ones((2, 2), np.int64))]
    with pytest.raises(error) as raised:
        call(p)
    assert str(raised.value) == text


def test_a_cancelled_call_stops():
    x = np.zeros((64, 64), np.uint16)
    cancel = core._CancelFlag()
    cancel.set()
    with pytest.raises(KeyboardInterrupt):
        core._coloc_planes([(x, x, None)] * 3, randomize=10, cancel=cancel)


@pytest.mark.parametrize("kind", ["tiff", "raster"])
def test_labels_from_a_fifo(tmp_path, coloc_program, kind):
    # More than a pipe holds, and than a read takes at once.
    x, y = correlated(5, (230, 310), 255)
    labels = np.arange(x.size).reshape(x.shape) % 4
    write_tiff(tmp_path / "x.tif", x)
    write_tiff(tmp_path / "y.tif", y)
    if kind == "tiff":
        write_tiff(tmp_path / "l", labels)
    else:
        write_raster(tmp_path / "l", labels)
    want = program_table(coloc_program, "--labels", tmp_path / "l", tmp_path / "x.tif", tmp_path / "y.tif")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    data = (tmp_path / "l").read_bytes()

    def feed():
        with open(fifo, "wb") as f:
            f.write(data)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        got = program_table(coloc_program, "--labels", fifo, tmp_path / "x.tif", tmp_path / "y.tif")
    finally:
        writer.join(timeout=10)
    assert_same_table(got, want)


def test_a_failure_before_labels_that_never_end(tmp_path, coloc_program):
    """X fails: the labels, a pipe kept open, are not waited for."""
    write_tiff(tmp_path / "y.tif", np.zeros((2, 2)))
    with subprocess.Popen([coloc_program.path, "--labels", "/dev/stdin", tmp_path / "none.tif", tmp_path / "y.tif"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        try:
            status = proc.wait(timeout=20)  # standard input still open
        finally:
            proc.stdin.close()
            proc.kill()
        out, err = proc.stdout.read(), proc.stderr.read()
    assert status == 1
    assert (out, err) == (b"", f"{tmp_path / 'none.tif'} : file not found.\n".encode())
