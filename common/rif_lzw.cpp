// LZW strips (not yet supported).
#include "rif_decoders.h"
#include "rif_input.h"

namespace rif {

void InitLZWDecode(uint32_t, uint32_t) { Fail("unknown image compression method."); }
uint8_t LZWDecode() { Fail("unknown image compression method."); }
void LZWDecodeRow(uint8_t*, size_t) { Fail("unknown image compression method."); }
void TermLZWDecode() {}

}  // namespace rif
