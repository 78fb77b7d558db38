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
// of them used, zeros after them) and the code of everything before that
// block, whose length is a multiple of 8; a string is written into the row a
// whole block at a time, from its end back to its start.  The previous
// code's entry stays in registers, so making the next entry loads nothing
// but the current code's entry.  A string that does not fit in the row waits
// in LZWstr for the next row.  Codes are taken from a 64-bit accumulator,
// topped up from 8-byte loads where the window and the strip both hold 8
// more bytes (one load serves four codes or more), else a byte at a time;
// whole bytes still unused when a row is done go back to the window, so
// between rows the state is exactly that of a decoder that reads a byte only
// when a code needs it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff_decoders.h"
#include "tiff_input.h"

namespace qs {

namespace tiff {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirst = 258;
constexpr unsigned kCodes = kLZWCodes;

// Where byte i of a block sits in the 64-bit value.
constexpr unsigned BlockShift(unsigned i) { return std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i); }

using Table = LZWTable;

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

// An entry's meta: the string's length (bits 0-15), the code of the rest of
// the string (16-31), its first byte (32-39) and, in the top byte, the
// shift that places a byte after the last one in the block.
constexpr uint64_t Meta(unsigned size, unsigned prefix, unsigned first) {
  return uint64_t{size} | uint64_t{prefix} << 16 | uint64_t{first} << 32 | uint64_t{BlockShift(size % 8)} << 56;
}
constexpr unsigned SizeOf(uint64_t meta) { return static_cast<unsigned>(meta & 0xFFFF); }
constexpr unsigned PrefixOf(uint64_t meta) { return static_cast<unsigned>(meta >> 16 & 0xFFFF); }
constexpr unsigned FirstOf(uint64_t meta) { return static_cast<unsigned>(meta >> 32 & 0xFF); }
// One byte more in the same block: length + 1, shift one byte on.  The top
// byte wraps harmlessly when the block fills: a full block is never added to.
constexpr uint64_t kOneMore = 1u + ((uint64_t{BlockShift(1)} << 56) - (uint64_t{BlockShift(0)} << 56));

struct LZWEntry {
  uint64_t block;
  uint64_t meta;
};

// The entry of a string (block, meta) followed by the byte f, where `code`
// is the string's own code.  A string whose length is a multiple of 8 starts
// a new block; that is rare but for long strings, which each fill many bytes.
inline LZWEntry Extend(uint64_t block, uint64_t meta, unsigned code, unsigned f) {
  if (SizeOf(meta) % 8 != 0) [[likely]] {
    return {block | uint64_t{f} << (meta >> 56), meta + kOneMore};
  }
  return {uint64_t{f} << BlockShift(0), Meta(SizeOf(meta) + 1, code, FirstOf(meta))};
}

// Writes the string (block, meta) to out[0, size), block by block from its
// end; the last block may write up to 7 bytes more after the string.
inline void WriteString(const Table& t, uint8_t* out, uint64_t block, uint64_t meta) {
  unsigned at = (SizeOf(meta) - 1u) & ~7u;
  std::memcpy(out + at, &block, 8);
  for (unsigned c = PrefixOf(meta); at != 0; c = PrefixOf(t.meta[c])) {
    at -= 8;
    std::memcpy(out + at, &t.block[c], 8);
  }
}

// The decoding loop, for one fill order.  The accumulator is filled up to
// 56 bits or more from an 8-byte load while both the window and the strip
// hold 8 more bytes (p below `fast`), else a byte at a time through GetChar
// when a code needs it.
template <bool kReversed>
void DecodeCodes(ReadState& s, uint8_t* dst, uint8_t* const stop) {
  Table& t = s.storage->lzw;
  LZWState& z = s.lzw;
  uint64_t acc = z.LZWacc;
  unsigned num = z.LZWnum;
  unsigned len = z.LZWlen;
  unsigned old = z.LZWold;
  uint64_t oldBlock = t.block[old];
  uint64_t oldMeta = t.meta[old];
  // The next code to assign while codes up to it may come; -1 after Clear
  // (until the first code) and when the table is full.
  int next = old == kClear || z.LZWcode == kCodes ? -1 : static_cast<int>(z.LZWcode);
  // The next code at which the width grows, or at 12 bits the table fills.
  int widen = len < 12 ? (1 << len) - 1 : static_cast<int>(kCodes);
  // The window moves when GetChar fills it.
  const uint8_t* window = s.window();
  const uint8_t* p = window + s.pos;
  const uint8_t* start = p;  // p when `bytes` was last brought up to date
  auto fastLimit = [&] {
    const size_t room = std::min<size_t>(s.len - s.pos, s.bytes);
    return room >= 8 ? p + (room - 8) : p;
  };
  const uint8_t* fast = fastLimit();

  while (dst != stop) {
    // Codes are then taken while the accumulator holds one: an 8-byte load
    // leaves at least 56 bits, four codes of 12.
    if (p < fast) {
      // Bits past the counted ones are those of the next byte, so a later
      // load writes the same values over them.
      uint64_t w = LoadBigEndian(p);
      if constexpr (kReversed) w = ReverseBitsInBytes(w);
      acc |= w >> num;
      p += (63 - num) >> 3;
      num |= 56;
    } else if (num < len) {
      s.bytes -= static_cast<uint64_t>(p - start);
      s.pos = static_cast<size_t>(p - window);
      acc &= num == 0 ? 0 : ~uint64_t{0} << (64 - num);
      do {
        if (s.bytes == 0) return s.Fail("LZW too few codes.");
        const uint8_t c = s.GetChar();
        if (s.failed) return;
        acc |= uint64_t{kReversed ? bitR.v[c] : c} << (56 - num);
        --s.bytes;
        num += 8;
      } while (num < len);
      window = s.window();
      p = start = window + s.pos;
      fast = fastLimit();
    }
    do {
      const auto code = static_cast<unsigned>(acc >> (64 - len));
      acc <<= len;
      num -= len;

      // A known code: its entry is read once, and Clear and End of
      // information, whose entries are empty, go the slow way.  The code
      // being assigned now is the previous string followed by its own first
      // byte.
      uint64_t codeMeta;
      if (static_cast<int>(code) < next && SizeOf(codeMeta = t.meta[code]) != 0) [[likely]] {
        const LZWEntry made = Extend(oldBlock, oldMeta, old, FirstOf(codeMeta));
        t.block[next] = made.block;
        t.meta[next] = made.meta;
        oldBlock = t.block[code];
        oldMeta = codeMeta;
      } else if (static_cast<int>(code) == next) {
        const LZWEntry made = Extend(oldBlock, oldMeta, old, FirstOf(oldMeta));
        t.block[next] = made.block;
        t.meta[next] = made.meta;
        oldBlock = made.block;
        oldMeta = made.meta;
      } else {
        if (code == kEnd) return s.Fail("LZW unexpected end of code.");
        if (code == kClear) {
          len = 9;
          widen = 511;
          old = kClear;
          next = -1;
          continue;
        }
        if (old == kClear) {
          if (code >= kFirst) return s.Fail("LZW bad code after clear code.");
          *dst++ = static_cast<uint8_t>(code);
          next = kFirst;
          old = code;
          oldBlock = t.block[code];
          oldMeta = t.meta[code];
          continue;
        }
        if (next < 0) return s.Fail("LZW missing clear code.");
        return s.Fail("LZW bad code.");
      }
      old = code;
      if (++next == widen) {
        if (len < 12) {
          ++len;
          widen = len < 12 ? 2 * widen + 1 : static_cast<int>(kCodes);
        } else {
          next = -1;
        }
      }

      const unsigned size = SizeOf(oldMeta);
      const auto room = static_cast<size_t>(stop - dst);
      if (size + 7 <= room) {
        if (size <= 8) {
          std::memcpy(dst, &oldBlock, 8);
        } else {
          WriteString(t, dst, oldBlock, oldMeta);
        }
        dst += size;
      } else {
        WriteString(t, t.LZWstr, oldBlock, oldMeta);
        const size_t take = std::min<size_t>(room, size);
        std::memcpy(dst, t.LZWstr, take);
        dst += take;
        z.LZWpos = take;
        z.LZWrem = size - take;
      }
    } while (num >= len && dst != stop);
  }

  // Whole bytes read ahead go back to the window and the strip.
  p -= num / 8;
  num %= 8;
  s.bytes -= static_cast<uint64_t>(p - start);
  s.pos = static_cast<size_t>(p - window);
  z.LZWacc = num == 0 ? 0 : acc & ~uint64_t{0} << (64 - num);
  z.LZWnum = num;
  z.LZWlen = len;
  z.LZWold = old;
  z.LZWcode = next < 0 ? kCodes : static_cast<unsigned>(next);
}

}  // namespace

// Byte codes are their own one-byte strings; entries are filled as they are
// assigned, and only codes below the next code are ever looked up.
LZWTable::LZWTable() : block{}, meta{}, LZWstr{} {
  for (unsigned c = 0; c < 256; ++c) {
    block[c] = uint64_t{c} << BlockShift(0);
    meta[c] = Meta(1, 0, c);
  }
}

void InitLZWDecode(ReadState& s, uint64_t offset, uint64_t count) {
  s.Seek(offset);
  s.bytes = count;
  s.lzw = LZWState{};
}

void LZWDecodeRow(ReadState& s, uint8_t* dst, size_t n) {
  LZWState& z = s.lzw;
  if (z.LZWrem > 0) {
    const size_t take = std::min(n, z.LZWrem);
    std::memcpy(dst, s.storage->lzw.LZWstr + z.LZWpos, take);
    z.LZWpos += take;
    z.LZWrem -= take;
    dst += take;
    n -= take;
  }
  if (n == 0) return;
  if (s.byte == bitN.v) {
    DecodeCodes<false>(s, dst, dst + n);
  } else {
    DecodeCodes<true>(s, dst, dst + n);
  }
}

void TermLZWDecode(ReadState& s) {
  const LZWState& z = s.lzw;
  if (z.LZWrem > 0) {
    s.Warn("LZW too many data");
    return;
  }
  // The next code, as far as the strip reaches.  A Clear there may precede
  // the End of information (libtiff writes both when the strip's last code
  // fills the table); the End of information then has Clear's width, 9.
  uint64_t acc = z.LZWacc;
  unsigned num = z.LZWnum;
  unsigned len = z.LZWlen;
  for (bool afterClear = false;; afterClear = true) {
    while (num < len && s.bytes > 0) {
      acc |= uint64_t{s.byte[s.GetChar()]} << (56 - num);
      if (s.failed) return;
      --s.bytes;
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
      if (s.bytes > 0) {
        s.Warn("LZW too many code");
        return;
      }
      ended = wide == kEnd || narrow == kEnd;
    } else {
      ended = num + 1 == len && narrow == kEnd;
    }
    if (!ended) s.Warn("LZW missing end of code");
    return;
  }
}

}  // namespace tiff

}  // namespace qs
