// PackBits strips (Compression 32773).
//
// Coding facts:
// - A header byte h below 128 is followed by h + 1 literal bytes; h above
//   128 by one byte to repeat 257 - h times; h = 128 does nothing.
// - Fill order 2 reverses the bits of every stored byte, headers included.
// - A run may carry on from one row into the next within a strip; a new
//   strip discards whatever is left.
#include <algorithm>
#include <cstring>

#include "tiff_decoders.h"
#include "tiff_input.h"

namespace qs {

namespace tiff {

namespace {

// The next stored byte of the strip; fails (and gives 0) past its end.
uint8_t MPBGetCode(ReadState& s) {
  if (s.bytes == 0) {
    s.Fail("MPB too few codes.");
    return 0;
  }
  --s.bytes;
  return s.byte[s.GetChar()];
}

// Whole runs straight from the window while it and the strip hold a header
// and the longest literal run after it; leaves a run cut by the end of the
// row in MPBlen.  Short runs are moved 16 bytes at a time where the row has
// room, the bytes past the run being overwritten later.
uint8_t* DecodeRuns(ReadState& s, uint8_t* dst, uint8_t* const stop) {
  const size_t avail = std::min<size_t>(s.len - s.pos, s.bytes);
  if (avail < 130) return dst;
  const uint8_t* const from = s.window() + s.pos;
  const uint8_t* const last = from + avail - 129;
  const uint8_t* p = from;
  const uint8_t* map = s.byte;
  int& MPBlen = s.mpb.MPBlen;
  while (p < last && dst != stop) {
    const unsigned h = map[*p++];
    const auto room = static_cast<size_t>(stop - dst);
    if (h < 128) {
      const size_t count = h + 1;
      const size_t take = std::min(count, room);
      if (room >= 16 && count <= 16) {
        std::memcpy(dst, p, 16);
      } else {
        std::memcpy(dst, p, take);
      }
      s.MapFillOrder(dst, take);
      p += take;
      dst += take;
      MPBlen = static_cast<int>(count - take);
    } else if (h > 128) {
      const uint8_t value = map[*p++];
      const size_t count = 257 - h;
      const size_t take = std::min(count, room);
      if (room >= 16 && count <= 16) {
        std::memset(dst, value, 16);
      } else {
        std::memset(dst, value, take);
      }
      dst += take;
      s.mpb.MPBrep = value;
      MPBlen = -static_cast<int>(count - take);
    }
  }
  const auto used = static_cast<size_t>(p - from);
  s.pos += used;
  s.bytes -= static_cast<uint64_t>(used);
  return dst;
}

}  // namespace

void InitMPBDecode(ReadState& s, uint64_t offset, uint64_t count) {
  s.Seek(offset);
  s.bytes = count;
  s.mpb.MPBlen = 0;
}

void MPBDecodeRow(ReadState& s, uint8_t* dst, size_t n) {
  int& MPBlen = s.mpb.MPBlen;
  uint8_t* const stop = dst + n;
  while (dst != stop) {
    if (MPBlen > 0) {
      size_t take = std::min<size_t>(static_cast<size_t>(stop - dst), static_cast<size_t>(MPBlen));
      size_t have = std::min<size_t>(take, s.bytes);
      s.GetChars(dst, have);
      s.bytes -= static_cast<uint64_t>(have);
      s.MapFillOrder(dst, have);
      if (have < take) s.Fail("MPB too few codes.");
      if (s.failed) return;
      MPBlen -= static_cast<int>(take);
      dst += take;
    } else if (MPBlen < 0) {
      size_t take = std::min<size_t>(static_cast<size_t>(stop - dst), static_cast<size_t>(-MPBlen));
      std::memset(dst, s.mpb.MPBrep, take);
      MPBlen += static_cast<int>(take);
      dst += take;
    } else {
      uint8_t* const before = dst;
      dst = DecodeRuns(s, dst, stop);
      if (dst != before) continue;
      unsigned h;
      do {
        h = MPBGetCode(s);
      } while (h == 128 && !s.failed);
      if (h < 128) {
        MPBlen = static_cast<int>(h) + 1;
      } else {
        s.mpb.MPBrep = MPBGetCode(s);
        MPBlen = static_cast<int>(h) - 257;
      }
      if (s.failed) return;
    }
  }
}

void TermMPBDecode(ReadState& s) {
  if (s.mpb.MPBlen != 0) {
    s.Warn("MPB too many data");
  } else if (s.bytes != 0) {
    s.Warn("MPB too many code");
  }
}

}  // namespace tiff

}  // namespace qs
