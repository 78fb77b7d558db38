#!/usr/bin/env python3
"""coloc on the files microscopes and their software write: each is written
with tifffile, libtiff's tiffcp or the suite's own writer, and coloc's table
on it must be the table of coloc on plain single-channel files (or
directories of slices) holding the same planes.  Then every refusal, with
its exact line, exit status 1 and nothing on standard output.

    coloc_files_cases.py COLOC [--emulator WORD ...]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tiffgen  # noqa: E402

HAVE_PIL = True
try:
    from PIL import Image
except ImportError:  # pragma: no cover
    HAVE_PIL = False


def planes(seed, shape, top):
    """Correlated random channels: the last axis but two is the channel."""
    rng = np.random.default_rng(seed)
    return rng.integers(0, top, size=shape)


def plain(path, plane, bits=16):
    """One plane through the suite's writer (first-image profile)."""
    height, width = plane.shape
    tiffgen.write(path, tiffgen.image(width, height, [int(v) for v in plane.ravel()], bits=bits))


def raster(path, plane):
    height, width = plane.shape
    with open(path, "w") as f:
        f.write(f"{width}\t{height}\t{max(0, int(plane.max()))}\n")
        f.write("".join(f"{int(v)}\n" for v in plane.ravel()))


def slices(folder, stack, bits=16, as_raster=False):
    """A directory of one file per Z plane (names in byte order)."""
    os.makedirs(folder, exist_ok=True)
    for z, plane in enumerate(stack):
        if as_raster:
            raster(os.path.join(folder, f"s{z:03d}.txt"), plane)
        else:
            plain(os.path.join(folder, f"s{z:03d}.tif"), plane, bits)
    return folder


def build(work):
    """(name, args, reference args or None, expected err, status, stdin)."""
    def at(name):
        return os.path.join(work, name)

    c = []
    same = lambda name, args, reference, stdin=None: c.append((name, args, reference, "", 0, stdin))  # noqa: E731
    fails = lambda name, args, err: c.append((name, args, None, err, 1, None))  # noqa: E731

    # An ImageJ hyperstack: 3 slices of 2 channels, channels fastest.
    zcyx = planes(1, (3, 2, 20, 24), 4000).astype(np.uint16)
    zcyx[:, 1] = (zcyx[:, 0] // 2 + zcyx[:, 1] // 8).astype(np.uint16)
    tifffile.imwrite(at("hyper.tif"), zcyx, imagej=True, metadata={"axes": "ZCYX"})
    slices(at("hyper_c0"), zcyx[:, 0])
    slices(at("hyper_c1"), zcyx[:, 1])
    same("ImageJ hyperstack, channels 0 and 1", ["--channels", "0,1", "hyper.tif"], ["hyper_c0", "hyper_c1"])
    same("ImageJ hyperstack, channels 1 and 0", ["--channels", "1,0", "hyper.tif"], ["hyper_c1", "hyper_c0"])
    same("ImageJ hyperstack, a channel with itself", ["--channels", "1,1", "hyper.tif"], ["hyper_c1", "hyper_c1"])
    with open(at("hyper.tif"), "rb") as f:
        same("ImageJ hyperstack from a pipe", ["--channels", "0,1", "/dev/stdin"], ["hyper_c0", "hyper_c1"],
             stdin=f.read())
    same("ImageJ hyperstack with a test", ["--randomize", "20", "--seed", "7", "--channels", "0,1", "hyper.tif"],
         ["--randomize", "20", "--seed", "7", "hyper_c0", "hyper_c1"])

    # The bundled example (examples/make_channels.py) reads as its two
    # directories.
    examples = os.path.join(HERE, "..", "..", "examples")
    same("the bundled OME-TIFF", ["--channels", "nucleus,membrane", os.path.join(examples, "stack-channels.ome.tif")],
         [os.path.join(examples, "stack-nucleus"), os.path.join(examples, "stack-membrane")])

    # OME-TIFF: 3 named channels, BigTIFF, Deflate tiles of 16, one plane.
    cyx = planes(2, (3, 40, 36), 255).astype(np.uint8)
    tifffile.imwrite(at("cells.ome.tif"), cyx, bigtiff=True, tile=(16, 16), compression="zlib",
                     metadata={"axes": "CYX", "Channel": {"Name": ["DNA", "Actin", "Tubulin"]}})
    for ch in range(3):
        plain(at(f"cells_c{ch}.tif"), cyx[ch], bits=8)
    same("OME-TIFF channels by name", ["--channels", "DNA,Tubulin", "cells.ome.tif"], ["cells_c0.tif", "cells_c2.tif"])
    same("OME-TIFF channels by index and name", ["--channels", "2,Actin", "cells.ome.tif"],
         ["cells_c2.tif", "cells_c1.tif"])
    raster(at("cells_labels.txt"), (np.arange(40 * 36).reshape(40, 36) // 300))
    same("OME-TIFF with labels", ["--labels", "cells_labels.txt", "--channels", "0,1", "cells.ome.tif"],
         ["--labels", "cells_labels.txt", "cells_c0.tif", "cells_c1.tif"])
    # Channel A of X and B of Y.
    same("two files, a channel of each", ["--channels", "1,2", "cells.ome.tif", "cells.ome.tif"],
         ["cells_c1.tif", "cells_c2.tif"])

    # OME-TIFF with channels slowest (CZYX), in strips of uint16.
    czyx = planes(8, (2, 3, 15, 13), 40000).astype(np.uint16)
    tifffile.imwrite(at("czyx.ome.tif"), czyx, metadata={"axes": "CZYX"}, rowsperstrip=4)
    slices(at("czyx_c0"), czyx[0])
    slices(at("czyx_c1"), czyx[1])
    same("OME-TIFF, channels slowest", ["--channels", "1,0", "czyx.ome.tif"], ["czyx_c1", "czyx_c0"])
    # Samples of a pixel as channels: RGB contiguous, and planar.
    rgb = planes(9, (15, 13, 3), 255).astype(np.uint8)
    tifffile.imwrite(at("rgb.tif"), rgb, photometric="rgb")
    tifffile.imwrite(at("planar.tif"), np.moveaxis(rgb, 2, 0).copy(), photometric="rgb", planarconfig="separate")
    for ch in range(3):
        plain(at(f"rgb_c{ch}.tif"), rgb[:, :, ch], bits=8)
    same("RGB samples", ["--channels", "0,2", "rgb.tif"], ["rgb_c0.tif", "rgb_c2.tif"])
    same("planar RGB samples", ["--channels", "2,1", "planar.tif"], ["rgb_c2.tif", "rgb_c1.tif"])
    fails("RGB, no channels chosen", ["rgb.tif", "rgb.tif"], "rgb.tif : 3 channels; choose two with --channels.\n")

    # Plain multi-page z-stacks (the Z planes of one channel), Zstd strips and
    # LZW through tiffcp; labels one plane (uint16) or one per plane (int32).
    zyx_x = planes(3, (5, 18, 22), 60000).astype(np.uint16)
    zyx_y = (zyx_x // 3 + planes(4, (5, 18, 22), 5000)).astype(np.uint16)
    tifffile.imwrite(at("zx_raw.tif"), zyx_x, metadata=None, rowsperstrip=5)
    tifffile.imwrite(at("zy_raw.tif"), zyx_y, metadata=None)
    subprocess.run(["tiffcp", "-c", "zstd", at("zx_raw.tif"), at("zx.tif")], check=True)
    subprocess.run(["tiffcp", "-c", "lzw:2", at("zy_raw.tif"), at("zy.tif")], check=True)
    slices(at("zx_d"), zyx_x)
    slices(at("zy_d"), zyx_y)
    same("z-stacks (Zstd and libtiff's LZW)", ["zx.tif", "zy.tif"], ["zx_d", "zy_d"])
    flat = (np.arange(18 * 22).reshape(18, 22) % 5).astype(np.uint16)
    tifffile.imwrite(at("flat.tif"), flat, compression="zlib", metadata=None)
    slices(at("flat_d"), [flat] * 5, as_raster=True)
    same("z-stacks, one label plane for every Z plane", ["--labels", "flat.tif", "zx.tif", "zy.tif"],
         ["--labels", "flat_d", "zx_d", "zy_d"])
    deep = (planes(5, (5, 18, 22), 7) * 100000 - 1).clip(0).astype(np.int32)
    tifffile.imwrite(at("deep.tif"), deep, tile=(16, 16), metadata=None)
    slices(at("deep_d"), deep, as_raster=True)
    same("z-stacks, int32 labels in 3-D", ["--labels", "deep.tif", "zx.tif", "zy.tif"],
         ["--labels", "deep_d", "zx_d", "zy_d"])
    with open(at("deep.tif"), "rb") as f:
        deep_bytes = f.read()
    same("3-D labels from a pipe", ["--labels", "/dev/stdin", "zx.tif", "zy.tif"], ["--labels", "deep_d", "zx_d", "zy_d"],
         stdin=deep_bytes)
    tifffile.imwrite(at("flat32.tif"), flat.astype(np.uint32), metadata=None)
    same("uint32 labels", ["--labels", "flat32.tif", "zx.tif", "zy.tif"], ["--labels", "flat_d", "zx_d", "zy_d"])
    # A single plane of a wider kind than the first-image reader reads.
    tifffile.imwrite(at("x_tiled.tif"), zyx_x[0], tile=(16, 16), compression="zlib", predictor=True)
    plain(at("x_plain.tif"), zyx_x[0])
    plain(at("y_plain.tif"), zyx_y[0])
    same("a Deflate-tiled plane", ["x_tiled.tif", "y_plain.tif"], ["x_plain.tif", "y_plain.tif"])
    if HAVE_PIL:
        Image.fromarray(flat.astype(np.uint8), mode="L").save(at("flat8.png"))
        Image.fromarray(flat.astype(np.uint16) * 1000).save(at("flat16.png"))
        tifffile.imwrite(at("flat1000.tif"), flat.astype(np.uint16) * 1000, metadata=None)
        same("8-bit PNG labels", ["--labels", "flat8.png", "x_plain.tif", "y_plain.tif"],
             ["--labels", "flat.tif", "x_plain.tif", "y_plain.tif"])
        same("16-bit PNG labels", ["--labels", "flat16.png", "x_plain.tif", "y_plain.tif"],
             ["--labels", "flat1000.tif", "x_plain.tif", "y_plain.tif"])
        Image.fromarray(np.zeros((18, 22, 3), np.uint8), mode="RGB").save(at("rgb.png"))
        fails("RGB PNG labels", ["--labels", "rgb.png", "x_plain.tif", "y_plain.tif"],
              "rgb.png : PNG labels must be 8- or 16-bit grey.\n")
        with open(at("flat8.png"), "rb") as f:
            png = f.read()
        with open(at("cut.png"), "wb") as f:
            f.write(png[:len(png) - 20])
        fails("PNG labels cut short", ["--labels", "cut.png", "x_plain.tif", "y_plain.tif"], "cut.png : bad PNG data.\n")

    # Time points: T=3, Z=2, C=2.
    tzcyx = planes(6, (3, 2, 2, 12, 10), 900).astype(np.uint16)
    tifffile.imwrite(at("time.tif"), tzcyx, imagej=True, metadata={"axes": "TZCYX"})
    for t in range(3):
        slices(at(f"time_t{t}_c0"), tzcyx[t, :, 0])
        slices(at(f"time_t{t}_c1"), tzcyx[t, :, 1])
    same("one time point", ["--frame", "2", "--channels", "0,1", "time.tif"], ["time_t2_c0", "time_t2_c1"])
    c.append(("every time point", ["--per-frame", "--channels", "0,1", "time.tif"],
              [[f"time_t{t}_c0", f"time_t{t}_c1"] for t in range(3)], "", 0, None))

    # 3-D labels are read a plane at a time, again for each frame.
    tzl = (planes(7, (2, 12, 10), 4) * 3).astype(np.int16)
    tifffile.imwrite(at("time_labels.tif"), tzl, metadata=None, compression="zlib")
    slices(at("time_labels_d"), tzl, as_raster=True)
    c.append(("every time point, 3-D labels", ["--per-frame", "--labels", "time_labels.tif", "--channels", "0,1",
                                               "time.tif"],
              [["--labels", "time_labels_d", f"time_t{t}_c0", f"time_t{t}_c1"] for t in range(3)], "", 0, None))
    late = deep.copy()
    late[2, 3, 4] = -5
    tifffile.imwrite(at("late_negative.tif"), late, metadata=None)
    fails("a negative label in the third plane", ["--labels", "late_negative.tif", "zx.tif", "zy.tif"],
          "late_negative.tif : negative label -5.\n")

    # Refusals.
    fails("several channels, none chosen", ["cells.ome.tif", "cells_c0.tif"],
          "cells.ome.tif : 3 channels; choose two with --channels.\n")
    fails("several channels of Y, none chosen", ["cells_c0.tif", "cells.ome.tif"],
          "cells.ome.tif : 3 channels; choose two with --channels.\n")
    fails("no such channel name", ["--channels", "DNA,Golgi", "cells.ome.tif"], "cells.ome.tif : no channel Golgi.\n")
    fails("no such channel index", ["--channels", "3,0", "cells.ome.tif"], "cells.ome.tif : no channel 3.\n")
    fails("several frames, none chosen", ["--channels", "0,1", "time.tif"],
          "time.tif : 3 frames; choose one with --frame or use --per-frame.\n")
    fails("no such frame", ["--frame", "3", "--channels", "0,1", "time.tif"], "time.tif : no frame 3.\n")
    fails("--frame and --per-frame", ["--frame", "0", "--per-frame", "--channels", "0,1", "time.tif"],
          "--per-frame : not with --frame.\n")
    for bad in ("0", "0,", ",1", "0,1,2"):
        fails(f"--channels {bad!r}", ["--channels", bad, "hyper.tif"],
              "--channels : A,B must be two channels, indices or names.\n")
    fails("--frame not a number", ["--frame", "one", "--channels", "0,1", "time.tif"],
          "--frame : N must be a whole number from 0 to 4294967295.\n")
    fails("directories with --channels", ["--channels", "0,0", "zx_d", "zy_d"],
          "--channels, --frame and --per-frame take image files, not directories.\n")
    fails("Z planes of unequal count", ["zx.tif", "x_plain.tif"], "image size not match.\n")
    fails("label planes neither one nor Z", ["--labels", "deep.tif", "--channels", "0,1", "hyper.tif"],
          "image size not match.\n")
    fails("3-D labels on one plane", ["--labels", "deep.tif", "x_plain.tif", "y_plain.tif"], "image size not match.\n")
    # 32-bit and signed integer samples (with uint16 Y, both widened) give
    # the 16-bit measures' very table on the same values.
    for dtype in ("uint32", "int32"):
        tifffile.imwrite(at(f"{dtype}.tif"), zyx_x[0].astype(dtype), metadata=None)
        same(f"{dtype} samples", [f"{dtype}.tif", "y_plain.tif"], ["x_plain.tif", "y_plain.tif"])
    tifffile.imwrite(at("int16.tif"), (zyx_x[0] // 2).astype(np.int16), metadata=None)
    plain(at("x_half.tif"), zyx_x[0] // 2)
    same("int16 samples", ["int16.tif", "y_plain.tif"], ["x_half.tif", "y_plain.tif"])
    negative = flat.astype(np.int16)
    negative[3, 4] = -3
    tifffile.imwrite(at("negative.tif"), negative, metadata=None)
    fails("a negative label", ["--labels", "negative.tif", "x_plain.tif", "y_plain.tif"],
          "negative.tif : negative label -3.\n")
    tifffile.imwrite(at("float_labels.tif"), flat.astype(np.float32), metadata=None)
    fails("float labels", ["--labels", "float_labels.tif", "x_plain.tif", "y_plain.tif"],
          "float_labels.tif : float32 samples not supported.\n")
    tifffile.imwrite(at("two_channel_labels.tif"), np.stack([flat, flat]), imagej=True, metadata={"axes": "CYX"})
    fails("labels of two channels", ["--labels", "two_channel_labels.tif", "x_plain.tif", "y_plain.tif"],
          "two_channel_labels.tif : 2 channels; labels have one.\n")
    with open(at("cells.ome.tif"), "rb") as f:
        ome = f.read()
    # Cut inside the last page's tiles (tifffile puts the OME-XML after them).
    with open(at("cut.ome.tif"), "wb") as f:
        f.write(ome[:tifffile.TiffFile(at("cells.ome.tif")).pages[2].dataoffsets[-1]])
    fails("an OME-TIFF cut short", ["cut.ome.tif", "cut.ome.tif"], "cut.ome.tif : truncated tile.\n")
    return c


def broken_labels(work, run):
    """Label files cut at every length and with bytes changed (a PNG image,
    3-D TIFF labels in tiles): each run ends with a table, or with one line
    naming the file, status 1 and nothing on standard output; never a
    crash."""
    failed = 0
    for name, x, y in (("flat8.png", "x_plain.tif", "y_plain.tif"), ("deep.tif", "zx.tif", "zy.tif")):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        step = max(1, len(data) // 300)
        variants = [data[:n] for n in range(0, len(data), step)]
        for at in range(0, len(data), step):
            for value in (0x00, 0xFF):
                variants.append(data[:at] + bytes([value]) + data[at + 1:])
        broken = os.path.join(work, "broken-" + name)
        bad = 0
        for variant in variants:
            with open(broken, "wb") as f:
                f.write(variant)
            got = run(["--labels", "broken-" + name, x, y])
            err = got.stderr.decode(errors="replace")
            one_line = err.count("\n") == 1 and (err.startswith("broken-" + name + " : ") or
                                                  err.startswith("broken-" + name + ":") or
                                                  err == "image size not match.\n")
            ok = got.returncode == 0 or (got.returncode == 1 and not got.stdout and one_line)
            bad += not ok
            if not ok and bad <= 3:
                print(f"     {name} variant of {len(variant)} bytes: status {got.returncode}, stderr {err[:200]!r}")
        print(("FAIL " if bad else "ok   ") + f"{len(variants)} broken copies of {name}")
        failed += bool(bad)
    return failed


def batch_cases(work, run):
    """coloc --batch with --channels, --frame and --per-frame: each set's
    files as the single run takes them, so each set's rows are the single
    run's rows after the set's copied columns (and with --per-frame its
    frame column); a set the selection does not fit fails alone."""
    folder = os.path.join(work, "m")
    os.makedirs(folder, exist_ok=True)

    def manifest(name, *rows):
        with open(os.path.join(folder, name), "w") as f:
            f.write("".join("\t".join(row) + "\n" for row in rows))
        return "m/" + name

    def single(args):
        got = run(args)
        assert got.returncode == 0 and not got.stderr, (args, got.stderr)
        return got.stdout.decode().splitlines(True)

    def table(prefixes_and_runs):
        """The single runs' tables joined, each line after its set's fields."""
        text = ""
        for n, (fields, args) in enumerate(prefixes_and_runs):
            lines = single(args)
            text += (lines[0] if n == 0 else "") + "".join(fields + "\t" + line for line in lines[1:])
        return text

    cases = []
    # Paths relative to the manifest's folder; y empty or equal to x.
    channels = manifest("channels.tsv", ("image", "x", "y", "labels", "well"),
                        ("h", "../hyper.tif", "", "", "A1"), ("h2", "../hyper.tif", "../hyper.tif", "", "A2"),
                        ("c", "../cells.ome.tif", "", "../cells_labels.txt", ""))
    want = table([("h\tA1", ["--channels", "0,1", "hyper.tif"]), ("h2\tA2", ["--channels", "0,1", "hyper.tif"]),
                  ("c\t", ["--labels", "cells_labels.txt", "--channels", "0,1", "cells.ome.tif"])])
    cases.append(("batch: --channels, y empty or x", ["--batch", channels, "--channels", "0,1"], 0,
                  "image\twell\t" + want, ""))
    frames = manifest("frames.tsv", ("condition", "image", "x", "y", "labels"),
                      ("ctl", "t1", "../time.tif", "", ""), ("drug", "t2", "../time.tif", "", "../time_labels.tif"))
    # The single run's frame column comes first: after the copied columns here.
    want = table([("ctl\tt1", ["--per-frame", "--channels", "0,1", "time.tif"]),
                  ("drug\tt2", ["--per-frame", "--labels", "time_labels.tif", "--channels", "0,1", "time.tif"])])
    cases.append(("batch: --per-frame, a frame column after the copied ones",
                  ["--batch", frames, "--channels", "0,1", "--per-frame"], 0, "condition\timage\t" + want, ""))
    want = table([("ctl\tt1", ["--frame", "1", "--channels", "0,1", "time.tif"]),
                  ("drug\tt2", ["--frame", "1", "--labels", "time_labels.tif", "--channels", "0,1", "time.tif"])])
    cases.append(("batch: --frame", ["--batch", frames, "--frame", "1", "--channels", "0,1"], 0,
                  "condition\timage\t" + want, ""))
    # Without a selection, every Z plane of a set's files.
    stacks = manifest("stacks.tsv", ("image", "x", "y"), ("z", "../zx.tif", "../zy.tif"),
                      ("t", "../time.tif", "../time.tif"), ("d", "../zx_d", "../zy_d"))
    want = table([("z", ["zx.tif", "zy.tif"]), ("d", ["zx_d", "zy_d"])])
    cases.append(("batch: z-stacks; a file of two channels, none chosen", ["--batch", stacks], 1, "image\t" + want,
                  "t: ../time.tif : 2 channels; choose two with --channels.\n1 of 3 image sets failed.\n"))
    # A selection that does not fit a set fails that set alone.
    mixed = manifest("mixed.tsv", ("image", "x", "y"), ("h", "../hyper.tif", ""), ("c", "../cells.ome.tif", ""),
                     ("t", "../time.tif", ""), ("d", "../zx_d", "../zy_d"))
    want = table([("h", ["--channels", "0,1", "hyper.tif"]), ("c", ["--channels", "0,1", "cells.ome.tif"])])
    cases.append(("batch: sets the selection does not fit", ["--batch", mixed, "--channels", "0,1"], 1,
                  "image\t" + want, "t: ../time.tif : 3 frames; choose one with --frame or use --per-frame.\n"
                  "d: --channels, --frame and --per-frame take image files, not directories.\n"
                  "2 of 4 image sets failed.\n"))
    named = manifest("named.tsv", ("image", "x", "y"), ("h", "../hyper.tif", ""), ("c", "../cells.ome.tif", ""))
    cases.append(("batch: a channel name one set lacks", ["--batch", named, "--channels", "DNA,Tubulin"], 1,
                  "image\t" + table([("c", ["--channels", "DNA,Tubulin", "cells.ome.tif"])]),
                  "h: ../hyper.tif : no channel DNA.\n1 of 2 image sets failed.\n"))
    # y empty only with --channels; --frame and --per-frame refused together.
    cases.append(("batch: y empty without --channels", ["--batch", channels], 1, "",
                  "m/channels.tsv:2: the y path is empty.\n"))
    cases.append(("batch: --frame and --per-frame", ["--batch", frames, "--frame", "0", "--per-frame"], 1, "",
                  "--per-frame : not with --frame.\n"))
    failed = 0
    for name, args, status, out, err in cases:
        got = run(args)
        problems = []
        if got.returncode != status or got.stderr.decode() != err:
            problems.append(f"status {got.returncode}, stderr {got.stderr.decode()!r}; wanted {status}, {err!r}")
        if got.stdout.decode() != out:
            problems.append(f"table\n{got.stdout.decode()}wanted\n{out}")
        if status == 0 and len(out.splitlines()) < 3:
            problems.append("the expected table has too few rows")
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("coloc")
    parser.add_argument("--emulator", action="append", default=[])
    options = parser.parse_args()
    options.coloc = os.path.abspath(options.coloc)
    if shutil.which("tiffcp") is None:
        print("tiffcp (libtiff-tools) is needed")
        return 1
    failed = 0
    work = tempfile.mkdtemp()
    try:
        def run(args, stdin=None):
            return subprocess.run(options.emulator + [options.coloc] + args, capture_output=True, cwd=work,
                                  input=stdin)

        for name, args, reference, err, status, stdin in build(work):
            got = run(args, stdin)
            problems = []
            if got.returncode != status or got.stderr.decode() != err:
                problems.append(f"status {got.returncode}, stderr {got.stderr.decode()!r}; wanted {status}, {err!r}")
            if status != 0 and got.stdout:
                problems.append(f"output on a failure: {got.stdout[:80]!r}")
            if status == 0:
                if reference and isinstance(reference[0], list):
                    # One reference run per frame, rows prefixed by the frame.
                    want = ""
                    for t, ref_args in enumerate(reference):
                        lines = run(ref_args).stdout.decode().splitlines(True)
                        if t == 0:
                            want += "frame\t" + lines[0]
                        want += "".join(f"{t}\t{line}" for line in lines[1:])
                else:
                    expected = run(reference)
                    if expected.returncode != 0 or expected.stderr:
                        problems.append(f"reference run failed: {expected.stderr.decode()!r}")
                    want = expected.stdout.decode()
                if got.stdout.decode() != want:
                    problems.append(f"table\n{got.stdout.decode()}wanted\n{want}")
                if len(want.splitlines()) < 2:
                    problems.append("the reference table has no rows")
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
        failed += broken_labels(work, run)
        failed += batch_cases(work, run)
    finally:
        shutil.rmtree(work)
    print(f"{failed} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
