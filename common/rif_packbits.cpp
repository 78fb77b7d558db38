// PackBits strips (not yet supported).
#include "rif_decoders.h"
#include "rif_input.h"

namespace rif {

void InitMPBDecode(uint32_t, uint32_t) { Fail("unknown image compression method."); }
uint8_t MPBDecode() { Fail("unknown image compression method."); }
void MPBDecodeRow(uint8_t*, size_t) { Fail("unknown image compression method."); }
void TermMPBDecode() {}

}  // namespace rif
