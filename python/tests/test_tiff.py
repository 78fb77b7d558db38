"""The first-image reader (jointcount's) and slice_paths against the programs
reading the same files; quantsuite.read_tiff itself reads whole files as
tifffile does (test_tiff_files.py)."""

import pathlib
import warnings

import numpy as np
import pytest

import quantsuite as qs
import tiffgen
from quantsuite._tiff import read_tiff as read_first_image
from conftest import random_image, write_tiff

SAMPLES = random_image(11, (9, 14), 15)

ENCODINGS = [
    ("8-bit", dict(bits=8)),
    ("4-bit", dict(bits=4)),
    ("16-bit big-endian", dict(bits=16, order="M")),
    ("lzw with predictor", dict(bits=8, compression=5, encode=tiffgen.lzw_encode, predictor=2)),
    ("packbits in strips of 2 rows", dict(bits=16, compression=32773, encode=tiffgen.packbits_encode,
                                          rows_per_strip=2)),
    ("fill order 2", dict(bits=4, fill_order=2)),
]


@pytest.mark.parametrize("name, encoding", ENCODINGS)
def test_reads_what_jointcount_reads(tmp_path, jointcount, name, encoding):
    """The samples against the program's: paired with an index image, one Y
    bin per position, row k of its histogram is one-hot at pixel k's value."""
    path = write_tiff(tmp_path / "a.tif", SAMPLES, **encoding)
    index = np.arange(SAMPLES.size, dtype=np.uint16).reshape(SAMPLES.shape)
    index_path = write_tiff(tmp_path / "index.tif", index, bits=16)
    image = read_first_image(path)
    assert image.dtype == np.uint16 and image.shape == SAMPLES.shape
    np.testing.assert_array_equal(image, SAMPLES)
    bins = (0, 1, 16), (0, 1, SAMPLES.size)
    np.testing.assert_array_equal(qs.joint_histogram(image, index, *bins),
                                  jointcount.raster(path, *bins[0], index_path, *bins[1]))


def test_path_forms(tmp_path):
    path = write_tiff(tmp_path / "a.tif", SAMPLES)
    for form in (str(path), bytes(path), pathlib.Path(path)):
        np.testing.assert_array_equal(read_first_image(form), SAMPLES)
    with pytest.raises(ValueError, match="embedded null byte"):
        read_first_image(str(path) + "\0x")
    with pytest.raises(TypeError):
        read_first_image(3)


GOOD = tiffgen.image(2, 2)
BAD_FILES = [
    ("empty.tif", b""),
    ("magic.tif", b"XX*\0\x08\0\0\0"),
    ("rgb.tif", tiffgen.image(2, 2, tags={262: (tiffgen.SHORT, [2]), 277: (tiffgen.SHORT, [3])})),
    ("tiles.tif", tiffgen.image(2, 2, tags={273: None})),
    ("short strip.tif", tiffgen.image(4, 2, strips=[b"\0" * 7])),
    ("compression2.tif", tiffgen.image(2, 2, tags={259: (tiffgen.SHORT, [2])})),
    ("é.tif", b"II"),
    ("missing.tif", None),
]


@pytest.mark.parametrize("name, data", BAD_FILES)
def test_failure_is_jointcounts_line(tmp_path, jointcount, name, data):
    path = tmp_path / name
    if data is not None:
        tiffgen.write(path, data)
    good = tiffgen.write(tmp_path / "good.tif", GOOD)
    with pytest.raises(qs.TiffError) as caught:
        read_first_image(path)
    assert str(caught.value) == jointcount.failure(path, 0, 1, 1, good, 0, 1, 1)


def test_warning_then_the_image(tmp_path, jointcount):
    path = write_tiff(tmp_path / "long.tif", SAMPLES, extra_strip_bytes=b"\0")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        image = read_first_image(path)
    np.testing.assert_array_equal(image, SAMPLES)
    expected = jointcount.run(path, 0, 1, 1, path, 0, 1, 1).stderr.split("\n")[0]
    assert [(w.category, str(w.message)) for w in caught] == [(qs.TiffWarning, expected)]
    assert expected == f"{path} : too many codes (warning)."
    with warnings.catch_warnings():
        warnings.simplefilter("error", qs.TiffWarning)
        with pytest.raises(qs.TiffWarning):
            read_first_image(path)


def test_exception_classes():
    assert issubclass(qs.TiffError, Exception) and qs.TiffError.__module__ == "quantsuite"
    assert issubclass(qs.TiffWarning, Warning)


def test_size_from_the_header(tmp_path):
    assert qs.tiff_size(write_tiff(tmp_path / "a.tif", SAMPLES)) == (14, 9)
    with pytest.raises(qs.TiffError, match="magic.tif : bad magic number."):
        qs.tiff_size(tiffgen.write(tmp_path / "magic.tif", b"XX*\0\x08\0\0\0"))


def test_slice_paths_in_stackcounts_order(tmp_path, stackcount):
    """s1, s10, s2: byte order of the names.  Each slice holds its number, so
    stackcount's pairing with a series of index slices shows its order."""
    for n in (2, 10, 1):
        write_tiff(tmp_path / "x" / f"s{n}.tif", [[n]])
    for k, name in enumerate("abc"):
        write_tiff(tmp_path / "y" / f"{name}.tif", [[k]])
    paths = qs.slice_paths(tmp_path / "x")
    assert paths == [f"{tmp_path / 'x'}/s{n}.tif" for n in (1, 10, 2)]
    order = stackcount.raster(tmp_path / "x", 0, 1, 11, tmp_path / "y", 0, 1, 3).argmax(axis=1)
    assert [int(read_first_image(p)[0, 0]) for p in paths] == list(order)


@pytest.mark.parametrize("setup", ["missing", "empty", "stray text file"])
def test_slice_list_failures_are_stackcounts_lines(tmp_path, stackcount, setup):
    x = tmp_path / "x"
    write_tiff(tmp_path / "y" / "a.tif", [[1]])
    if setup != "missing":
        x.mkdir()
    if setup == "stray text file":
        write_tiff(x / "a.tif", [[1]])
        (x / "notes.txt").write_text("not an image\n")
    with pytest.raises(qs.TiffError) as caught:
        qs.slice_paths(x)
    assert str(caught.value) == stackcount.failure(x, 0, 1, 1, tmp_path / "y", 0, 1, 1)
