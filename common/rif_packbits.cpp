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

#include "rif_decoders.h"
#include "rif_input.h"

namespace rif {

namespace {

// 0: a header comes next; above 0: literal bytes still to copy; below 0:
// copies of MPBrep still to hand out.
int MPBlen = 0;
uint8_t MPBrep = 0;

uint8_t MPBGetCode() {
  if (bytes == 0) Fail("MPB too few codes.");
  --bytes;
  return byte[GetChar()];
}

}  // namespace

void InitMPBDecode(uint32_t offset, uint32_t count) {
  Seek(offset);
  bytes = count;
  MPBlen = 0;
}

void MPBDecodeRow(uint8_t* dst, size_t n) {
  while (n > 0) {
    if (MPBlen > 0) {
      size_t take = std::min<size_t>(n, static_cast<size_t>(MPBlen));
      size_t have = std::min<size_t>(take, bytes);
      GetChars(dst, have);
      bytes -= static_cast<uint32_t>(have);
      MapFillOrder(dst, have);
      if (have < take) Fail("MPB too few codes.");
      MPBlen -= static_cast<int>(take);
      dst += take;
      n -= take;
    } else if (MPBlen < 0) {
      size_t take = std::min<size_t>(n, static_cast<size_t>(-MPBlen));
      std::memset(dst, MPBrep, take);
      MPBlen += static_cast<int>(take);
      dst += take;
      n -= take;
    } else {
      unsigned h;
      do {
        h = MPBGetCode();
      } while (h == 128);
      if (h < 128) {
        MPBlen = static_cast<int>(h) + 1;
      } else {
        MPBrep = MPBGetCode();
        MPBlen = static_cast<int>(h) - 257;
      }
    }
  }
}

uint8_t MPBDecode() {
  uint8_t b;
  MPBDecodeRow(&b, 1);
  return b;
}

void TermMPBDecode() {
  if (MPBlen != 0) {
    Warn("MPB too many data");
  } else if (bytes != 0) {
    Warn("MPB too many code");
  }
}

}  // namespace rif
