// Uncompressed strips: the stored bytes, through the fill-order table.
#include <algorithm>

#include "tiff_decoders.h"
#include "tiff_input.h"

namespace qs {

namespace tiff {

void InitNICDecode(ReadState& s, uint64_t offset, uint64_t count) {
  s.Seek(offset);
  s.bytes = count;
}

void NICDecodeRow(ReadState& s, uint8_t* dst, size_t n) {
  size_t take = std::min<size_t>(n, s.bytes);
  s.GetChars(dst, take);
  s.bytes -= static_cast<uint64_t>(take);
  s.MapFillOrder(dst, take);
  if (take < n) s.Fail("too few codes.");
}

void TermNICDecode(ReadState& s) {
  if (s.bytes != 0) s.Warn("too many codes");
}

}  // namespace tiff

}  // namespace qs
