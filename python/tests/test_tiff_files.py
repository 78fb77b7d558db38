"""quantsuite.read_tiff, tiff_info and quantsuite.dask.read_tiff against
tifffile on files written by tifffile and by libtiff's tiffcp, and the one
line each bad file gets."""

import shutil
import struct
import subprocess

import numpy as np
import pytest
import tifffile

import quantsuite as qs
import quantsuite.dask as qd
import tiffgen

RNG = np.random.default_rng(30)


def ints(dtype, shape):
    info = np.iinfo(dtype)
    return RNG.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


def reals(dtype, shape):
    return (RNG.standard_normal(shape) * 1000).astype(dtype)


# name: (array, tifffile.imwrite keywords)
WRITTEN = {
    "uint16 page": (ints(np.uint16, (37, 61)), dict(metadata=None)),
    "uint8 pages": (ints(np.uint8, (5, 37, 61)), dict(metadata=None)),
    "tifffile shape": (ints(np.uint8, (2, 5, 37, 61)), {}),
    "int16 big-endian": (ints(np.int16, (5, 37, 61)), dict(metadata=None, byteorder=">")),
    "float32 pages": (reals(np.float32, (2, 37, 61)), dict(metadata=None)),
    "float64 tiles": (reals(np.float64, (2, 37, 61)), dict(metadata=None, tile=(32, 16))),
    "uint32 deflate tiles": (ints(np.uint32, (5, 37, 61)), dict(metadata=None, compression="zlib", tile=(16, 32))),
    "int32 deflate predictor": (ints(np.int32, (5, 37, 61)), dict(metadata=None, compression="zlib", predictor=True)),
    "BigTIFF big-endian tiles": (ints(np.uint16, (5, 37, 61)),
                                 dict(metadata=None, bigtiff=True, compression="zlib", tile=(32, 32), byteorder=">")),
    "RGB": (ints(np.uint8, (37, 61, 3)), dict(photometric="rgb")),
    "RGB planar tiles": (ints(np.uint8, (3, 37, 61)),
                         dict(photometric="rgb", planarconfig="separate", tile=(16, 16), compression="zlib")),
    "OME ZCYX": (ints(np.uint16, (2, 3, 37, 61)),
                 dict(ome=True, metadata={"axes": "ZCYX", "Channel": {"Name": ["dna", "actin", "tub"]}},
                      tile=(32, 32), compression="zlib")),
    "OME TCZYX int16": (ints(np.int16, (2, 2, 3, 37, 61)), dict(ome=True, metadata={"axes": "TCZYX"})),
    "BigTIFF OME": (ints(np.uint16, (3, 37, 61)),
                    dict(ome=True, bigtiff=True, metadata={"axes": "CYX"}, tile=(16, 16), compression="zlib")),
    "ImageJ TZCYX": (reals(np.float32, (2, 3, 2, 37, 61)), dict(imagej=True, metadata={"axes": "TZCYX"})),
    "ImageJ CYX": (ints(np.uint8, (3, 37, 61)), dict(imagej=True, metadata={"axes": "CYX"})),
    "ImageJ ZYX": (ints(np.uint16, (4, 37, 61)), dict(imagej=True, metadata={"axes": "ZYX"})),
}

# name: (written file it copies, tiffcp options); tifffile reads the
# source, which holds the same samples.
COPIED = {
    "Zstd": ("uint16 page", ["-c", "zstd"]),
    "Zstd tiles": ("uint8 pages", ["-c", "zstd", "-t", "-w", "32", "-l", "16"]),
    "LZW predictor int16": ("int16 big-endian", ["-c", "lzw:2"]),
    "PackBits float tiles": ("float32 pages", ["-c", "packbits", "-t"]),
    "LZW float predictor": ("float32 pages", ["-c", "lzw:3"]),
    "Deflate float predictor tiles": ("float64 tiles", ["-c", "zip:3", "-t", "-w", "16", "-l", "48"]),
    "Zstd float predictor": ("float32 pages", ["-c", "zstd:3"]),
    "RGB deflate predictor tiles": ("RGB", ["-c", "zip:2", "-t", "-w", "16", "-l", "16"]),
    "uint32 Zstd big-endian": ("int32 deflate predictor", ["-c", "zstd", "-B"]),
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    made = {}
    for name, (array, keywords) in WRITTEN.items():
        path = folder / (name.replace(" ", "_") + ".tif")
        tifffile.imwrite(path, array, **keywords)
        made[name] = (path, path)
    for name, (source, options) in COPIED.items():
        path = folder / (name.replace(" ", "_") + ".tif")
        subprocess.run(["tiffcp", *options, str(made[source][0]), str(path)], check=True, capture_output=True)
        made[name] = (path, made[source][0])
    return made


@pytest.mark.parametrize("name", list(WRITTEN) + list(COPIED))
def test_equal_to_tifffile(files, name):
    path, reference = files[name]
    with tifffile.TiffFile(reference) as tif:
        series = tif.series[0]
        expected = series.asarray()
        axes = series.axes
    got = qs.read_tiff(path)
    assert (got.shape, got.dtype) == (expected.shape, expected.dtype)
    np.testing.assert_array_equal(got, expected)
    info = qs.tiff_info(path)
    assert (info.axes, info.shape, info.dtype) == (axes, expected.shape, expected.dtype)
    lazy = qd.read_tiff(path)
    assert lazy.shape == expected.shape and lazy.dtype == expected.dtype
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), expected)


def test_info_names_the_channels(files):
    info = qs.tiff_info(files["OME ZCYX"][0])
    assert info.channel_names == ("dna", "actin", "tub")
    assert (info.channels, info.slices, info.frames) == (3, 2, 1)
    info = qs.tiff_info(files["ImageJ TZCYX"][0])
    assert (info.channels, info.slices, info.frames, info.channel_names) == (2, 3, 2, ())
    info = qs.tiff_info(files["RGB"][0])
    assert (info.axes, info.channels, info.slices) == ("YXS", 3, 1)


def test_lazy_chunks_are_pages(files):
    lazy = qd.read_tiff(files["OME TCZYX int16"][0])
    assert lazy.chunks[:3] == ((1, 1), (1, 1), (1, 1, 1)) and lazy.chunks[3:] == ((37,), (61,))
    assert qd.read_tiff(files["RGB"][0]).chunks == ((37,), (61,), (3,))


def test_reduced_resolution_pages_are_skipped(tmp_path):
    full = ints(np.uint16, (2, 40, 50))
    path = tmp_path / "pyramid.tif"
    with tifffile.TiffWriter(path) as tif:
        tif.write(full[0], metadata=None)
        tif.write(full[0, ::2, ::2], subfiletype=1, metadata=None)
        tif.write(full[1], metadata=None)
    np.testing.assert_array_equal(qs.read_tiff(path), full)
    assert qs.tiff_info(path).axes == "IYX"


def deflate_tiles(tmp_path):
    path = tmp_path / "tiles.tif"
    tifffile.imwrite(path, ints(np.uint16, (64, 64)), tile=(32, 32), compression="zlib", metadata=None)
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        return path, bytearray(path.read_bytes()), page.dataoffsets, page.databytecounts, page.offset


def ome_description(size_c):
    return ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
            f'<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYCZT" Type="uint8" SizeX="8" SizeY="6" '
            f'SizeC="{size_c}" SizeZ="1" SizeT="1"><TiffData/></Pixels></Image></OME>')


def bad_files(tmp_path):
    """(name, bytes or a callable that makes the file, message)"""
    path, data, offsets, counts, ifd = deflate_tiles(tmp_path)
    cut = bytes(data[:offsets[-1] + counts[-1] // 2])
    garbled = bytearray(data)
    garbled[offsets[1]:offsets[1] + 4] = b"\xff\xff\xff\xff"
    loop = bytearray(data)
    n = struct.unpack_from("<H", loop, ifd)[0]
    struct.pack_into("<I", loop, ifd + 2 + 12 * n, ifd)
    ome = tmp_path / "ome.tif"
    tifffile.imwrite(ome, np.zeros((2, 6, 8), np.uint8), description=ome_description(3), metadata=None)
    return [
        ("truncated tile.tif", cut, "truncated tile."),
        ("bad deflate.tif", bytes(garbled), "bad Deflate data."),
        ("loop.tif", bytes(loop), "image file directory loop."),
        ("jpeg.tif", tiffgen.image(2, 2, tags={259: (tiffgen.SHORT, [7])}), "JPEG compression not supported."),
        ("ccitt.tif", tiffgen.image(2, 2, tags={259: (tiffgen.SHORT, [3])}),
         "CCITT Group 3 compression not supported."),
        ("unknown.tif", tiffgen.image(2, 2, tags={259: (tiffgen.SHORT, [777])}), "compression 777 not supported."),
        ("float16.tif", tiffgen.image(2, 2, bits=16, tags={339: (tiffgen.SHORT, [3])}), "bad bits per sample."),
        ("format.tif", tiffgen.image(2, 2, tags={339: (tiffgen.SHORT, [5])}), "bad sample format."),
        ("magic.tif", b"II+\0\x04\0\0\0\x10\0\0\0\0\0\0\0", "bad magic number."),
        ("empty.tif", b"", "unexpected end of file."),
        ("huge.tif", tiffgen.image(2, 2, tags={256: (tiffgen.LONG, [60000]), 257: (tiffgen.LONG, [60000]),
                                               278: (tiffgen.LONG, [60000])}),
         "truncated strip."),
        ("ome.tif", ome.read_bytes(), "OME-XML does not match the pages."),
    ]


def test_bad_files_give_one_line(tmp_path):
    for name, data, message in bad_files(tmp_path):
        path = tmp_path / name
        path.write_bytes(data)
        for call in (qs.read_tiff, lambda p: qd.read_tiff(p).compute(scheduler="sync")):
            with pytest.raises(qs.TiffError) as caught:
                call(path)
            assert str(caught.value) == f"{path} : {message}", name


def test_a_directory_is_named(tmp_path):
    with pytest.raises(qs.TiffError, match=r" : is a directory\.$"):
        qs.read_tiff(tmp_path)
    with pytest.raises(qs.TiffError, match=r" : is a directory\.$"):
        qs.tiff_info(tmp_path)


@pytest.mark.skipif(shutil.which("tiffcp") is None, reason="needs libtiff's tiffcp")
def test_bad_zstd_names_its_codec(tmp_path, files):
    path = tmp_path / "zstd.tif"
    data = bytearray(files["Zstd"][0].read_bytes())
    with tifffile.TiffFile(files["Zstd"][0]) as tif:
        start = tif.pages[0].dataoffsets[0]
    data[start:start + 4] = b"\0\0\0\0"
    path.write_bytes(bytes(data))
    with pytest.raises(qs.TiffError, match=r" : bad Zstd data\.$"):
        qs.read_tiff(path)


def test_a_cancelled_page_read_stops(files):
    cancel = qs._core._CancelFlag()
    cancel.set()
    with pytest.raises(KeyboardInterrupt):
        qs._core._read_tiff_page(files["OME ZCYX"][0], 0, cancel)


def test_imagej_counts_beyond_the_pages(tmp_path):
    path = tmp_path / "ij.tif"
    tifffile.imwrite(path, np.zeros((2, 6, 8), np.uint8), metadata=None,
                     description="ImageJ=1.11a\nimages=2\nchannels=4294967296\nslices=4294967296\n")
    with pytest.raises(qs.TiffError, match=r" : ImageJ description does not match the pages\.$"):
        qs.read_tiff(path)
