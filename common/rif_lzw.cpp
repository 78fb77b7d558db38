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
//   narrower, also right after a Clear (at 9 bits); only the unused low
//   bits of its last byte may follow it.
// - The end-of-strip checks look at exactly the bits and bytes after the
//   last code the rows needed.
//
// Each entry keeps the last bytes of its string in an 8-byte block (1 to 8
// of them used) and the code of everything before that block, whose length
// is a multiple of 8; a string is written into the row a whole block at a
// time, from its end back to its start.  A string that does not fit in the
// row waits in LZWstr for the next row.  Codes are taken from a 64-bit
// accumulator, topped up from 8-byte loads where the window and the strip
// both hold 8 more bytes, else a byte at a time; whole bytes still unused
// when a row is done go back to the window, so between rows the state is
// exactly that of a decoder that reads a byte only when a code needs it.
#include <algorithm>
#include <bit>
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

// One entry per code, 16 bytes, so a look-up touches one cache line.
struct alignas(16) Entry {
  uint64_t block;   // the string's last 1 to 8 bytes, in memory order
  uint16_t prefix;  // the code of the rest of the string
  uint16_t size;    // string length
  uint8_t first;    // first byte of the string
};

// Where byte i of a block sits in the 64-bit value.
constexpr unsigned BlockShift(unsigned i) {
  return std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
}

struct Table {
  Entry e[kCodes];
};

// Byte codes are their own one-byte strings; entries are filled as they are
// assigned, and only codes below the next code are ever looked up.
constexpr Table MakeTable() {
  Table t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.e[c].block = uint64_t{c} << BlockShift(0);
    t.e[c].size = 1;
    t.e[c].first = static_cast<uint8_t>(c);
  }
  return t;
}

constinit thread_local Table LZWtab = MakeTable();
thread_local uint8_t LZWstr[kLongest + 8];  // the current string, when the row had no room for it

thread_local uint64_t LZWacc = 0;        // unused bits, most significant first; the rest 0
thread_local unsigned LZWnum = 0;        // how many (below 8 between rows)
thread_local unsigned LZWlen = 9;        // code width
thread_local unsigned LZWold = kClear;   // previous code; Clear at the start and after Clear
thread_local unsigned LZWcode = kFirst;  // next code to assign
thread_local size_t LZWpos = 0;          // next byte of LZWstr to hand out
thread_local size_t LZWrem = 0;          // bytes of LZWstr not handed out

// Reverses the bits of each byte of w.
inline uint64_t ReverseBitsInBytes(uint64_t w) {
  w = (w >> 1 & 0x5555555555555555ull) | (w & 0x5555555555555555ull) << 1;
  w = (w >> 2 & 0x3333333333333333ull) | (w & 0x3333333333333333ull) << 2;
  return (w >> 4 & 0x0F0F0F0F0F0F0F0Full) | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
}

inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Assigns entry `next`: the string of `old` followed by the byte f.  A
// string whose length is a multiple of 8 starts a new block.
inline void AddEntry(Table& t, unsigned next, unsigned old, unsigned f) {
  const Entry& o = t.e[old];
  Entry& e = t.e[next];
  const unsigned size = o.size;
  const unsigned used = size % 8;
  // Masks rather than branches: whether a block is full is hard to guess.
  const uint64_t keep = uint64_t{0} - (used != 0);
  const unsigned shift = BlockShift(used);
  e.block = (o.block & keep & ~(uint64_t{0xFF} << shift)) | uint64_t{f} << shift;
  e.prefix = static_cast<uint16_t>(old ^ ((o.prefix ^ old) & keep));
  e.size = static_cast<uint16_t>(size + 1);
  e.first = o.first;
}

// Writes the string of `code` to out[0, size), block by block from its end;
// the last block may write up to 7 bytes more after the string.
inline void WriteString(const Table& t, uint8_t* out, unsigned code) {
  unsigned at = (t.e[code].size - 1u) & ~7u;
  std::memcpy(out + at, &t.e[code].block, 8);
  for (unsigned c = t.e[code].prefix; at != 0; c = t.e[c].prefix) {
    at -= 8;
    std::memcpy(out + at, &t.e[c].block, 8);
  }
}

// The decoding loop, for one fill order.  The accumulator is filled up to
// 56 bits or more from an 8-byte load while both the window and the strip
// hold 8 more bytes (p below `fast`), else a byte at a time through GetChar
// when a code needs it.
template <bool kReversed>
void DecodeCodes(uint8_t* dst, uint8_t* const stop) {
  Table& t = LZWtab;
  uint64_t acc = LZWacc;
  unsigned num = LZWnum;
  unsigned len = LZWlen;
  unsigned old = LZWold;
  // The next code to assign while codes up to it may come; -1 after Clear
  // (until the first code) and when the table is full.
  int next = old == kClear || LZWcode == kCodes ? -1 : static_cast<int>(LZWcode);
  // The next code at which the width grows, or at 12 bits the table fills.
  int widen = len < 12 ? (1 << len) - 1 : static_cast<int>(kCodes);
  const uint8_t* p = window + in.pos;
  const uint8_t* start = p;  // p when `bytes` was last brought up to date
  auto fastLimit = [&] {
    const size_t room = std::min<size_t>(in.len - in.pos, bytes);
    return room >= 8 ? p + (room - 8) : p;
  };
  const uint8_t* fast = fastLimit();

  while (dst != stop) {
    if (p < fast) {
      // Topped up before every code, needed or not: no branch to guess.
      // Bits past the counted ones are those of the next byte, so a later
      // load writes the same values over them.
      uint64_t w = LoadBigEndian(p);
      if constexpr (kReversed) w = ReverseBitsInBytes(w);
      acc |= w >> num;
      p += (63 - num) >> 3;
      num |= 56;
    } else if (num < len) {
      bytes -= static_cast<uint32_t>(p - start);
      in.pos = static_cast<size_t>(p - window);
      acc &= num == 0 ? 0 : ~uint64_t{0} << (64 - num);
      do {
        if (bytes == 0) Fail("LZW too few codes.");
        acc |= uint64_t{kReversed ? bitR.v[GetChar()] : GetChar()} << (56 - num);
        --bytes;
        num += 8;
      } while (num < len);
      p = start = window + in.pos;
      fast = fastLimit();
    }
    const auto code = static_cast<unsigned>(acc >> (64 - len));
    acc <<= len;
    num -= len;

    if (static_cast<int>(code) > next || code - kClear < 2u) {
      if (code == kEnd) Fail("LZW unexpected end of code.");
      if (code == kClear) {
        len = 9;
        widen = 511;
        old = kClear;
        next = -1;
        continue;
      }
      if (old == kClear) {
        if (code >= kFirst) Fail("LZW bad code after clear code.");
        *dst++ = static_cast<uint8_t>(code);
        next = kFirst;
        old = code;
        continue;
      }
      if (next < 0) Fail("LZW missing clear code.");
      Fail("LZW bad code.");
    }

    // A known code, or the one being assigned now: the previous string
    // followed by its own first byte.
    const auto entry = static_cast<unsigned>(next);
    AddEntry(t, entry, old, t.e[code == entry ? old : code].first);
    old = code;
    if (++next == widen) {
      if (len < 12) {
        ++len;
        widen = len < 12 ? 2 * widen + 1 : static_cast<int>(kCodes);
      } else {
        next = -1;
      }
    }

    const unsigned size = t.e[code].size;
    const auto room = static_cast<size_t>(stop - dst);
    if (size + 7 <= room) {
      WriteString(t, dst, code);
      dst += size;
    } else {
      WriteString(t, LZWstr, code);
      const size_t take = std::min<size_t>(room, size);
      std::memcpy(dst, LZWstr, take);
      dst += take;
      LZWpos = take;
      LZWrem = size - take;
    }
  }

  // Whole bytes read ahead go back to the window and the strip.
  p -= num / 8;
  num %= 8;
  bytes -= static_cast<uint32_t>(p - start);
  in.pos = static_cast<size_t>(p - window);
  LZWacc = num == 0 ? 0 : acc & ~uint64_t{0} << (64 - num);
  LZWnum = num;
  LZWlen = len;
  LZWold = old;
  LZWcode = next < 0 ? kCodes : static_cast<unsigned>(next);
}

}  // namespace

void InitLZWDecode(uint32_t offset, uint32_t count) {
  Seek(offset);
  bytes = count;
  LZWacc = 0;
  LZWnum = 0;
  LZWlen = 9;
  LZWrem = 0;
  LZWold = kClear;
  LZWcode = kFirst;
}

void LZWDecodeRow(uint8_t* dst, size_t n) {
  if (LZWrem > 0) {
    const size_t take = std::min(n, LZWrem);
    std::memcpy(dst, LZWstr + LZWpos, take);
    LZWpos += take;
    LZWrem -= take;
    dst += take;
    n -= take;
  }
  if (n == 0) return;
  if (byte == bitN.v) {
    DecodeCodes<false>(dst, dst + n);
  } else {
    DecodeCodes<true>(dst, dst + n);
  }
}

void TermLZWDecode() {
  if (LZWrem > 0) {
    Warn("LZW too many data");
    return;
  }
  // The next code, as far as the strip reaches.  A Clear there may precede
  // the End of information (libtiff writes both when the strip's last code
  // fills the table); the End of information then has Clear's width, 9.
  uint64_t acc = LZWacc;
  unsigned num = LZWnum;
  unsigned len = LZWlen;
  for (bool afterClear = false;; afterClear = true) {
    while (num < len && bytes > 0) {
      acc |= uint64_t{byte[GetChar()]} << (56 - num);
      --bytes;
      num += 8;
    }
    const auto wide = static_cast<unsigned>(acc >> (64 - len));
    const auto narrow = static_cast<unsigned>(acc >> (65 - len));
    if (num >= len && wide == kClear && !afterClear) {
      acc <<= len;
      num -= len;
      len = 9;
      continue;
    }
    bool ended;
    if (num >= len) {
      if (bytes > 0) {
        Warn("LZW too many code");
        return;
      }
      ended = wide == kEnd || narrow == kEnd;
    } else {
      ended = num + 1 == len && narrow == kEnd;
    }
    if (!ended) Warn("LZW missing end of code");
    return;
  }
}

}  // namespace rif
