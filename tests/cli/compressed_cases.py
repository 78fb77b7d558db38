"""PackBits and LZW strips, through jointcount.

Two oracles:
- same(): the compressed image against an uncompressed copy of the same
  samples, 256 bins each: the raster is diagonal exactly when every pixel
  decodes to its stored value (for 16 bits the high byte is binned, and
  the samples are chosen so that it decides the low byte too).
- reveal(): the image against a 16-bit index image (sample = position):
  one row per position, a single 1 in the column of its value.
"""

import os
import random
import sys

from run_cases import Case, committed_fixtures, diagonal_raster, fails, one_hot_raster, program, raster, reencodings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tiffgen import CLEAR, EOI, image, lzw_code_list, lzw_codes, lzw_encode, packbits_encode  # noqa: E402

LZW, MPB = 5, 32773
LIBTIFF, LIBTIFF_SOURCES = committed_fixtures("libtiff/compressed")


def sample_image(width, height, bits, seed):
    """Smooth rows, flat runs and noise, so every kind of run and string
    occurs, some of them across rows."""
    rnd = random.Random(seed)
    values = []
    for r in range(height):
        for i in range(width):
            kind = (r // 2) % 3
            a = (r * 7 + i) % 256 if kind == 0 else (r * 11 % 256 if kind == 1 else rnd.randrange(256))
            values.append(a if bits == 8 else a * 256 + (255 - a))
    return values


def joint_diagonal(values, bits):
    """The 256 x 256 raster with the values' histogram (by high byte for 16
    bits) on its diagonal."""
    counts = [0] * 256
    for v in values:
        counts[v >> 8 if bits == 16 else v] += 1
    return diagonal_raster(counts)


def decode(codes):
    """A reference LZW decoder for explicit code lists."""
    table, out, prev, nxt = {}, [], None, 258
    for item in codes:
        code = item[0] if isinstance(item, tuple) else item
        if code == CLEAR:
            prev = None
            continue
        if code == EOI:
            break
        if prev is None:
            s, nxt = [code], 258
        else:
            s = [code] if code < 256 else (table[code] if code < nxt else prev + [prev[0]])
            table[nxt] = prev + [s[0]]
            nxt += 1
        out += s
        prev = s
    return out


def cases(fx):
    c = []

    run = program("jointcount")

    def same(name, file, values, bits, copy, err=""):
        step = 256 if bits == 16 else 1
        c.append(Case(name, run(file, 0, step, 256, copy, 0, step, 256), out=joint_diagonal(values, bits), err=err))

    def reveal(name, file, values, width, height, err=""):
        top = max(values) + 1
        assert len(values) == width * height
        out = one_hot_raster(values, top)
        c.append(Case(name, run(file, 0, 1, top, fx.index_image(width, height), 0, 1, width * height), out=out,
                      err=err))

    def warns(name, file, values, width, message):
        reveal(name, file, values, width, 1, err=f"{file} : {message} (warning).\n")

    def rejected(name, file, message):
        c.append(fails(name, run(file, 0, 1, 1, file, 0, 1, 1), f"{file} : {message}\n"))

    # Well-formed strips in every layout the reader supports.
    w, h = 23, 11
    for bits in (8, 16):
        values = sample_image(w, h, bits, seed=bits)
        copy = fx.tiff(f"plain{bits}.tif", w, h, values, bits=bits)
        for method, encode in ((LZW, lzw_encode), (MPB, packbits_encode)):
            for order, fill, rps, predictor in (("I", 1, None, None), ("M", 2, 3, None), ("I", 2, 1, 2),
                                                 ("M", 1, 4, 2)):
                name = f"m{method}-b{bits}-{order}-f{fill}-r{rps}-p{predictor}.tif"
                fx.tiff(name, w, h, values, bits=bits, order=order, compression=method, encode=encode,
                        fill_order=fill, rows_per_strip=rps, predictor=predictor)
                same(f"{name} decodes", name, values, bits, copy)
    # Bit-packed samples: 4 bits, rows of 12 bits end mid-byte.
    nibbles = [(i * 5 + i // 3) % 16 for i in range(3 * 7)]
    for method, encode in ((LZW, lzw_encode), (MPB, packbits_encode)):
        fx.tiff(f"nibbles{method}.tif", 3, 7, nibbles, bits=4, compression=method, encode=encode,
                rows_per_strip=5)
        reveal(f"4-bit samples, compression {method}", f"nibbles{method}.tif", nibbles, 3, 7)

    # LZW: enough noise to fill the table twice, with 10, 11 and 12 bit
    # codes, Clear codes in the middle of a strip, strings across rows.
    rnd = random.Random(5)
    noise = [rnd.randrange(256) for _ in range(64 * 100)]
    noise[64 * 40:64 * 60] = [(i // 64) % 3 for i in range(64 * 20)]
    assert lzw_code_list(bytes(noise)).count(CLEAR) >= 2
    fx.tiff("noise.tif", 64, 100, noise, compression=LZW, encode=lzw_encode)
    same("LZW table fills and clears", "noise.tif", noise, 8, fx.tiff("noise-plain.tif", 64, 100, noise))
    fx.tiff("noise-fill2.tif", 64, 100, noise, compression=LZW, encode=lzw_encode, fill_order=2)
    same("LZW fill order 2 reverses code bytes", "noise-fill2.tif", noise, 8, "noise-plain.tif")

    # LZW from explicit code lists: one strip, one row of `width` bytes,
    # unless a list of strips is given.
    def lzw(name, width, codes, height=1, rps=None):
        strips = codes if isinstance(codes[0], list) else [codes]
        return fx.tiff(name, width, height, compression=LZW, rows_per_strip=rps,
                       strips=[lzw_codes(s) for s in strips])

    def lzw_case(name, width, codes, warn=""):
        values = decode(codes)[:width]
        file = lzw(name.replace(" ", "_") + ".tif", width, codes)
        reveal(name, file, values, width, 1, err=f"{file} : {warn} (warning).\n" if warn else "")

    lzw_case("no leading Clear", 3, [97, 98, 99, EOI])
    lzw_case("two Clears in a row", 3, [CLEAR, CLEAR, 97, 98, 99, EOI])
    lzw_case("Clear between codes", 3, [CLEAR, 97, CLEAR, 98, 99, EOI])
    lzw_case("code that defines its own entry", 8, [CLEAR, 97, 258, 258, 259, EOI])
    assert decode([CLEAR, 97, 258, 258, 259]) == [97] * 8
    reveal("string carries on into the next row; next strip starts afresh",
           lzw("rows.tif", 3, [[CLEAR, 1, 2, 258, 259, EOI], [7, 8, 9, EOI]], height=3, rps=2),
           [1, 2, 1, 2, 2, 1, 7, 8, 9], 3, 3)

    # After Clear, 254 byte codes bring the next code to 511: from there on
    # codes are 10 bits wide.
    ramp = [CLEAR] + list(range(254))
    lzw_case("width grows to 10 bits at next code 511", 262, ramp + [300, 510, 513, 7, EOI])
    # End of information at the current width, one bit narrower (ending
    # mid-byte, or with the strip's last bit), one bit wider, or missing.
    for name, tail, width, warn in (
            ("end at 10 bits", [7, 8, EOI], 256, ""),
            ("end at 9 bits while reading 10", [7, 8, (EOI, 9)], 256, ""),
            ("end at 9 bits ending the strip", [(EOI, 9)], 254, ""),
            ("end at 11 bits while reading 10", [7, 8, (EOI, 11)], 256, "LZW missing end of code"),
            ("no end code, bits left over", [7, 8], 256, "LZW missing end of code"),
            ("no end code, the last code ends the strip", [], 254, "LZW missing end of code")):
        lzw_case(name, width, ramp + tail, warn)
    lzw_case("byte after End of information", 3, [CLEAR, 97, 98, 99, EOI, (0, 8)], "LZW too many code")
    lzw_case("string longer than the rows", 2, [CLEAR, 97, 258, EOI], "LZW too many data")
    lzw_case("missing End of information", 3, [CLEAR, 97, 98, 99], "LZW missing end of code")

    # 3839 byte codes after Clear assign every entry up to 4095.
    full = [CLEAR] + [0] * 3839
    c.append(Case("table full then Clear", run(lzw("fullclear.tif", 3840, full + [CLEAR, 5, EOI]), 0, 1, 6,
                                                fx.tiff("zero3840.tif", 3840, 1), 0, 1, 1),
                  out=raster(6, 1, [3839, 0, 0, 0, 0, 1])))
    # libtiff ends a strip this way when its last code fills the table: a
    # well-formed end, no warning.  A Clear followed by anything else is not.
    for name, tail, warn in (
            ("Clear then End of information after the data", [CLEAR, (EOI, 9)], ""),
            ("Clear then a byte after the data", [CLEAR, (5, 9)], "LZW missing end of code"),
            ("Clear, End of information, then a byte", [CLEAR, (EOI, 9), (0, 8)], "LZW too many code"),
            ("two Clears then End of information", [CLEAR, (CLEAR, 9), (EOI, 9)], "LZW too many code")):
        path = lzw(f"clearend{len(c)}.tif", 3839, full + tail)
        c.append(Case(name, run(path, 0, 1, 1, fx.tiff("zero3839.tif", 3839, 1), 0, 1, 1),
                      out=raster(1, 1, [3839]), err=f"{path} : {warn} (warning).\n" if warn else ""))
    rejected("table full then a byte code", lzw("full.tif", 4000, full + [0, EOI]), "LZW missing clear code.")
    rejected("code above the next code", lzw("above.tif", 4, [CLEAR, 97, 98, 260, EOI]), "LZW bad code.")
    rejected("entry code right after Clear", lzw("afterclear.tif", 4, [CLEAR, 97, CLEAR, 258, EOI]),
             "LZW bad code after clear code.")
    rejected("entry code at the start of a strip", lzw("atstart.tif", 4, [258, EOI]), "LZW bad code after clear code.")
    rejected("End of information right after Clear", lzw("endclear.tif", 4, [CLEAR, EOI]),
             "LZW unexpected end of code.")
    rejected("End of information too early", lzw("early.tif", 4, [CLEAR, 97, 98, EOI]), "LZW unexpected end of code.")
    rejected("strip too short", lzw("short.tif", 4, [CLEAR, 97, 98]), "LZW too few codes.")
    # The strip starts after the directory and the file ends within it.
    def cut(offset):
        return image(4, 1, compression=LZW, strips=[b""], tags={273: (4, [offset]), 279: (4, [100])})
    fx.write("cut.tif", cut(len(cut(0))) + lzw_codes([CLEAR, 97, 98, 99, 100, EOI])[:4])
    rejected("strip runs past the end of the file", "cut.tif", "unexpected end of file.")

    # PackBits from explicit bytes.
    def mpb(name, width, strip, height=1, rps=None, fill=None):
        return fx.tiff(name, width, height, compression=MPB, strips=strip if isinstance(strip, list) else [strip],
                       rows_per_strip=rps, fill_order=fill)

    reveal("headers 0, 255, 128, 129", mpb("heads.tif", 131, bytes([0, 9, 255, 7, 128, 129, 3])),
           [9, 7, 7] + [3] * 128, 131, 1)
    reveal("repeat run crosses rows", mpb("cross.tif", 4, bytes([251, 5, 1, 6, 7]), height=2),
           [5, 5, 5, 5, 5, 5, 6, 7], 4, 2)
    # Runs of 6 copies and 4 literals over rows of 4, in a strip long
    # enough to be decoded straight from the file window.
    crossing = [v for k in range(40) for v in [k] * 6 + [100 + k, 150 + k, 200 + k, 250 - k]]
    fx.tiff("crossing.tif", 4, 100, crossing, compression=MPB, encode=packbits_encode)
    same("PackBits runs cross rows in a long strip", "crossing.tif", crossing, 8,
         fx.tiff("crossing-plain.tif", 4, 100, crossing))
    reveal("literal run crosses rows, new strip resets", mpb("lit.tif", 2, [bytes([2, 1, 2, 3, 0, 4]), bytes([1, 8, 9])],
                                                            height=3, rps=2), [1, 2, 3, 4, 8, 9], 2, 3)
    reveal("fill order 2 reverses headers", mpb("mpbfill.tif", 2, bytes([128, 0x80, 0x40]), fill=2), [1, 2], 2, 1)
    warns("header 128 after the last row", mpb("tail128.tif", 2, bytes([1, 4, 5, 128])), [4, 5], 2,
          "MPB too many code")
    warns("run not finished", mpb("runleft.tif", 2, bytes([253, 6])), [6, 6], 2, "MPB too many data")
    warns("literal not finished", mpb("litleft.tif", 2, bytes([2, 6, 7, 8])), [6, 7], 2, "MPB too many data")
    for name, strip in (("no header", b""), ("only headers 128", bytes([128, 128])),
                        ("literal short", bytes([3, 1, 2])), ("no byte to repeat", bytes([1, 1, 2, 250]))):
        rejected(f"PackBits {name}", mpb(f"mpb-{name.replace(' ', '_')}.tif", 4, strip), "MPB too few codes.")

    # Files written by libtiff's tools, each against its original.
    for name, source in reencodings(LIBTIFF, LIBTIFF_SOURCES):
        original = f"{source}.tif"
        for f in (name, original):
            with open(os.path.join(LIBTIFF, f), "rb") as src:
                fx.write(f"libtiff/{f}", src.read())
        bits = LIBTIFF_SOURCES.SOURCES[source][2]
        same(f"libtiff {name}", f"libtiff/{name}", LIBTIFF_SOURCES.pixels(source), bits, f"libtiff/{original}")
    return c
