// LZW strips (Compression 5).
//
// Coding facts:
// - Codes are packed most significant bit first; 0..255 are bytes, 256 is
//   Clear, 257 is End of information, 258..4095 are table entries.
// - Fill order 2 reverses the bits of every stored byte before decoding.
// - The width grows one code early: 10 bits once the next code to assign
//   reaches 511, 11 bits at 1023, 12 bits at 2047, never more.  After entry
//   4095 the next code must be Clear; Clear drops the width to 9 at once.
// - A strip need not start with Clear; two Clears in a row are fine.
// - End of information is accepted at the current width or one bit
//   narrower; only the unused low bits of its last byte may follow it.
// - Codes are gathered byte by byte, never ahead, so the end-of-strip checks
//   see exactly the bits and bytes that are left.
//
// Each entry keeps its prefix, its last byte and its length, so a string is
// written straight into the row from its last byte back to its first.  A
// string that does not fit in the row waits in LZWstr for the next row.
#include <algorithm>
#include <cstring>

#include "rif_decoders.h"
#include "rif_input.h"

namespace rif {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirst = 258;
constexpr unsigned kCodes = 4096;
constexpr unsigned kLongest = kCodes - kClear;  // entry 4095 holds at most 3840 bytes

struct Table {
  uint16_t head[kCodes];  // prefix code
  uint8_t tail[kCodes];   // last byte
  uint16_t size[kCodes];  // string length
};

// Byte codes are their own one-byte strings; entries are filled as they are
// assigned, and only codes below the next code are ever looked up.
constexpr Table MakeTable() {
  Table t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.tail[c] = static_cast<uint8_t>(c);
    t.size[c] = 1;
  }
  return t;
}

Table LZWtab = MakeTable();
uint8_t LZWstr[kLongest];  // the current string, when the row had no room for it

uint32_t LZWbuf = 0;    // bit accumulator; bytes enter at the low end
int LZWnum = 0;         // unused bits at the low end of LZWbuf
unsigned LZWlen = 9;    // code width
uint32_t LZWmask = 511;
unsigned LZWold = kClear;   // previous code; Clear at the start and after Clear
unsigned LZWcode = kFirst;  // next code to assign
unsigned LZWlast = 0;       // first byte of the previous string
size_t LZWpos = 0;          // next byte of LZWstr to hand out
size_t LZWrem = 0;          // bytes of LZWstr not handed out

// Writes the string of `code` (size bytes) to dst, last byte first.
inline void WriteString(uint8_t* dst, unsigned code, unsigned size) {
  const Table& t = LZWtab;
  for (unsigned i = size; i-- > 0;) {
    dst[i] = t.tail[code];
    code = t.head[code];
  }
}

}  // namespace

void InitLZWDecode(uint32_t offset, uint32_t count) {
  Seek(offset);
  bytes = count;
  LZWnum = 0;
  LZWlen = 9;
  LZWmask = 511;
  LZWrem = 0;
  LZWold = kClear;
  LZWcode = kFirst;
}

void LZWDecodeRow(uint8_t* dst, size_t n) {
  if (LZWrem > 0) {
    size_t take = std::min(n, LZWrem);
    std::memcpy(dst, LZWstr + LZWpos, take);
    LZWpos += take;
    LZWrem -= take;
    dst += take;
    n -= take;
  }
  if (n == 0) return;

  Table& t = LZWtab;
  const uint8_t* map = byte;
  uint32_t buf = LZWbuf;
  int num = LZWnum;
  unsigned len = LZWlen;
  uint32_t mask = LZWmask;
  unsigned old = LZWold;
  unsigned next = LZWcode;
  unsigned last = LZWlast;
  uint32_t left = bytes;

  while (n > 0) {
    num -= static_cast<int>(len);
    while (num < 0) {
      if (left == 0) Fail("LZW too few codes.");
      buf = buf << 8 | map[GetChar()];
      --left;
      num += 8;
    }
    const unsigned code = (buf >> num) & mask;

    if (code == kEnd) Fail("LZW unexpected end of code.");
    if (code == kClear) {
      len = 9;
      mask = 511;
      old = kClear;
      continue;
    }
    if (old == kClear) {
      if (code >= kFirst) Fail("LZW bad code after clear code.");
      *dst++ = static_cast<uint8_t>(code);
      --n;
      last = code;
      next = kFirst;
      old = code;
      continue;
    }
    if (next == kCodes) Fail("LZW missing clear code.");
    if (code > next) Fail("LZW bad code.");

    // The string: a known code's own, or (the code being assigned now) the
    // previous string followed by its first byte.  It goes straight into the
    // row when it fits, else into LZWstr, which hands out the rest later.
    if (code < 256) {
      last = code;
      *dst++ = static_cast<uint8_t>(code);
      --n;
    } else {
      const unsigned size = code < next ? t.size[code] : t.size[old] + 1u;
      uint8_t* out = size <= n ? dst : LZWstr;
      if (code < next) {
        WriteString(out, code, size);
        last = out[0];
      } else {
        WriteString(out, old, size - 1);
        out[size - 1] = static_cast<uint8_t>(last);
      }
      if (out == dst) {
        dst += size;
        n -= size;
      } else {
        std::memcpy(dst, LZWstr, n);
        LZWpos = n;
        LZWrem = size - n;
        n = 0;
      }
    }

    t.head[next] = static_cast<uint16_t>(old);
    t.tail[next] = static_cast<uint8_t>(last);
    t.size[next] = static_cast<uint16_t>(t.size[old] + 1u);
    ++next;
    if (next == mask && len < 12) {
      ++len;
      mask = mask << 1 | 1;
    }
    old = code;
  }

  LZWbuf = buf;
  LZWnum = num;
  LZWlen = len;
  LZWmask = mask;
  LZWold = old;
  LZWcode = next;
  LZWlast = last;
  bytes = left;
}

uint8_t LZWDecode() {
  uint8_t b;
  LZWDecodeRow(&b, 1);
  return b;
}

void TermLZWDecode() {
  if (LZWrem > 0) {
    Warn("LZW too many data");
    return;
  }
  LZWnum -= static_cast<int>(LZWlen);
  while (LZWnum < 0 && bytes > 0) {
    LZWbuf = LZWbuf << 8 | byte[GetChar()];
    --bytes;
    LZWnum += 8;
  }
  const unsigned narrow = LZWmask >> 1;
  bool ended;
  if (LZWnum >= 0) {
    if (bytes > 0) {
      Warn("LZW too many code");
      return;
    }
    ended = ((LZWbuf >> LZWnum) & LZWmask) == kEnd || ((LZWbuf >> (LZWnum + 1)) & narrow) == kEnd;
  } else {
    ended = LZWnum == -1 && (LZWbuf & narrow) == kEnd;
  }
  if (!ended) Warn("LZW missing end of code");
}

}  // namespace rif
