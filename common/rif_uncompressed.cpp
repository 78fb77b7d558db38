// Uncompressed strips: the stored bytes, through the fill-order table.
#include <algorithm>

#include "rif_decoders.h"
#include "rif_input.h"

namespace rif {

void InitNICDecode(uint32_t offset, uint32_t count) {
  Seek(offset);
  bytes = count;
}

void NICDecodeRow(uint8_t* dst, size_t n) {
  size_t take = std::min<size_t>(n, bytes);
  GetChars(dst, take);
  bytes -= static_cast<uint32_t>(take);
  MapFillOrder(dst, take);
  if (take < n) Fail("too few codes.");
}

void TermNICDecode() {
  if (bytes != 0) Warn("too many codes");
}

}  // namespace rif
