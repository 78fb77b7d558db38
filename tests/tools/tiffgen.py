"""Test-side TIFF writer: crafts files byte by byte from short descriptions.

    image(width, height, samples, bits=8, ...)   a whole file as bytes

Every field can be overridden, so a malformed file is one keyword:
    tags={259: (LONG, [5])}           Compression stored as a LONG
    tags={273: None}                  no StripOffsets
    tags={256: (SHORT, [10, 0])}      ImageWidth with count 2
    tags={273: (LONG, [8], 7)}        the count field says 7, one value stored
    tags={262: RAW(SHORT, 1, 0x1234)} a raw 4-byte value field
    strips=[b'...', ...]              the stored strips as given

Compressed strips: lzw_codes([256, 97, 258, (257, 9)]) packs explicit LZW
codes (a (code, width) pair forces a width), lzw_encode(data) and
packbits_encode(data) encode a strip, e.g. image(..., compression=5,
encode=lzw_encode).
"""

import struct

ASCII, SHORT, LONG = 2, 3, 4
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


class RAW:
    """An entry written as given: type, count and the 4-byte value field."""

    def __init__(self, type_, count, field):
        self.type, self.count, self.field = type_, count, field


def reverse_bits(data):
    return bytes(int(f"{b:08b}"[::-1], 2) for b in data)


def pack_row(row, bits, order):
    """One row's samples as stored: bytes, or big- or little-endian 16-bit
    words, or a most-significant-bit-first stream padded to a byte."""
    if bits == 8:
        return bytes(row)
    if bits == 16:
        fmt = ("<" if order == "I" else ">") + "H" * len(row)
        return struct.pack(fmt, *row)
    acc, n, out = 0, 0, bytearray()
    for v in row:
        acc = (acc << bits) | (v & ((1 << bits) - 1))
        n += bits
        while n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def difference_row(row, bits):
    mask = (1 << bits) - 1
    return [row[0]] + [(row[j] - row[j - 1]) & mask for j in range(1, len(row))] if row else []


def stored_rows(width, height, samples, bits, order, predictor):
    rows = [list(samples[r * width:(r + 1) * width]) for r in range(height)]
    if predictor == 2:
        rows = [difference_row(r, bits) for r in rows]
    return [pack_row(r, bits, order) for r in rows]


def _values_bytes(type_, values, order):
    e = "<" if order == "I" else ">"
    if type_ == ASCII:
        return values if isinstance(values, bytes) else values.encode()
    if type_ == SHORT:
        return struct.pack(e + "H" * len(values), *values)
    if type_ == LONG:
        return struct.pack(e + "I" * len(values), *values)
    return bytes(values)


def assemble(entries, blobs=(), order="I", magic=None, ifd_offset=None, tail=b"", entry_count=None,
             next_ifd_at_tail=False):
    """A file: header, the data blobs (their offsets are returned to the
    caller through the entries' callables), the IFD, out-of-line values.

    entries: list of (tag, field) where field is (type, values[, count]) or RAW,
    or a callable taking the blob offsets and giving such a field.
    """
    e = "<" if order == "I" else ">"
    out = bytearray(8)
    offsets = []
    for blob in blobs:
        offsets.append(len(out))
        out += blob
    ifd = len(out)
    n = len(entries)
    extra_at = ifd + 2 + 12 * n + 4
    extra = bytearray()
    table = bytearray(struct.pack(e + "H", n if entry_count is None else entry_count))
    for tag, field in entries:
        if callable(field):
            field = field(offsets)
        if isinstance(field, RAW):
            table += struct.pack(e + "HHI", tag, field.type, field.count) + struct.pack(e + "I", field.field)
            continue
        type_, values = field[0], field[1]
        data = _values_bytes(type_, values, order)
        count = field[2] if len(field) > 2 else (len(data) if type_ == ASCII else len(values))
        if len(data) <= 4:
            value = data.ljust(4, b"\0")
        else:
            value = struct.pack(e + "I", extra_at + len(extra))
            extra += data
        table += struct.pack(e + "HHI", tag, type_, count) + value
    tail_at = ifd + len(table) + 4 + len(extra)
    table += struct.pack(e + "I", tail_at if next_ifd_at_tail else 0)
    out += table + extra + tail
    header = (magic if magic is not None else order.encode() * 2 + struct.pack(e + "H", 42))
    header += struct.pack(e + "I", ifd if ifd_offset is None else ifd_offset)
    out[0:8] = header[:8]
    if len(header) < 8:
        del out[len(header):8]
    return bytes(out)


def image(width, height, samples=None, bits=8, order="I", rows_per_strip=None, compression=1,
          fill_order=None, predictor=None, photometric=1, encode=None, strips=None, tags=None,
          extra_strip_bytes=b"", description=None, **kw):
    """A whole single-image file.  samples: width * height values, row by row
    (default all 0).  encode(strip_bytes) gives the stored strip (default:
    as is); fill order 2 reverses the bits of every stored byte afterwards."""
    if samples is None:
        samples = [0] * (width * height)
    rps = rows_per_strip or height
    if strips is None:
        rows = stored_rows(width, height, samples, bits, order, predictor)
        strips = []
        for s in range(0, height, rps):
            data = b"".join(rows[s:s + rps])
            if encode is not None:
                data = encode(data)
            if fill_order == 2:
                data = reverse_bits(data)
            strips.append(data)
        if extra_strip_bytes:
            strips[-1] += extra_strip_bytes
    fields = {
        256: (LONG, [width]),
        257: (LONG, [height]),
        258: (SHORT, [bits]),
        259: (SHORT, [compression]),
        262: (SHORT, [photometric]),
        273: lambda offs: (LONG, offs),
        277: (SHORT, [1]),
        278: (LONG, [rps]),
        279: (LONG, [len(s) for s in strips]),
    }
    if fill_order is not None:
        fields[266] = (SHORT, [fill_order])
    if predictor is not None:
        fields[317] = (SHORT, [predictor])
    if description is not None:
        fields[270] = (ASCII, description)
    for tag, field in (tags or {}).items():
        if field is None:
            fields.pop(tag, None)
        else:
            fields[tag] = field
    entries = sorted(fields.items())
    return assemble(entries, strips, order=order, **kw)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


# --- Compressed strips ---------------------------------------------------

CLEAR, EOI = 256, 257


def lzw_codes(codes):
    """Packs LZW codes most significant bit first into bytes (the last byte
    padded with zero bits).  An item is a code, taken at the width that the
    decoder reads at that point, or (code, width) to force a width.  The
    decoder's width is followed as it would be: it grows when the next code
    to assign reaches 511, 1023 and 2047, and Clear drops it to 9."""
    acc, nbits, out = 0, 0, bytearray()
    width, next_code, fresh = 9, 258, True
    for item in codes:
        code, w = item if isinstance(item, tuple) else (item, width)
        acc = (acc << w) | code
        nbits += w
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)
        acc &= (1 << nbits) - 1
        if code == CLEAR:
            width, fresh = 9, True
        elif code == EOI:
            pass
        elif fresh:
            next_code, fresh = 258, False
        elif next_code < 4096:
            next_code += 1
            if next_code == (1 << width) - 1 and width < 12:
                width += 1
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


def lzw_code_list(data, clear=True, end=True):
    """The codes of a plain LZW encoder for data: Clear first (unless told
    not to), Clear again before the decoder's table would be full, End of
    information last (unless told not to)."""
    codes = [CLEAR] if clear else []
    table = {bytes([i]): i for i in range(256)}
    next_code = 258
    w = b""
    for b in data:
        wb = w + bytes([b])
        if wb in table:
            w = wb
            continue
        codes.append(table[w])
        table[wb] = next_code
        next_code += 1
        w = bytes([b])
        if next_code == 4094:
            codes.append(table[w])
            codes.append(CLEAR)
            table = {bytes([i]): i for i in range(256)}
            next_code = 258
            w = b""
    if w:
        codes.append(table[w])
    if end:
        codes.append(EOI)
    return codes


def lzw_encode(data, clear=True, end=True):
    return lzw_codes(lzw_code_list(data, clear, end))


def packbits_encode(data):
    """PackBits: repeat runs of 3 or more bytes, literal runs between."""
    out, i, n = bytearray(), 0, len(data)
    while i < n:
        j = i
        while j < n and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i), data[i]])
            i = j
            continue
        j = i
        while j < n and j - i < 128 and not (j + 2 < n and data[j] == data[j + 1] == data[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out)
