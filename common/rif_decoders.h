// Internal to the TIFF reader: the strip decoders.
//
// Each decoder is a triple: start of strip (seek to the offset, take the byte
// count, reset the decoder), the decoded data, end of strip (warnings only).
// The row operation hands out the next n decoded bytes and behaves exactly
// like a decoder that hands out one byte per call and reads a stored byte
// only when it needs one, down to which byte meets which message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rif {

struct StripDecoder {
  void (*start)(uint32_t offset, uint32_t count);
  void (*decodeRow)(uint8_t* dst, size_t n);
  void (*end)();
};

// Compression 1: uncompressed.
void InitNICDecode(uint32_t offset, uint32_t count);
void NICDecodeRow(uint8_t* dst, size_t n);
void TermNICDecode();

// Compression 32773: PackBits.
void InitMPBDecode(uint32_t offset, uint32_t count);
void MPBDecodeRow(uint8_t* dst, size_t n);
void TermMPBDecode();

// Compression 5: LZW.
void InitLZWDecode(uint32_t offset, uint32_t count);
void LZWDecodeRow(uint8_t* dst, size_t n);
void TermLZWDecode();

inline constexpr StripDecoder kNICDecoder{InitNICDecode, NICDecodeRow, TermNICDecode};
inline constexpr StripDecoder kMPBDecoder{InitMPBDecode, MPBDecodeRow, TermMPBDecode};
inline constexpr StripDecoder kLZWDecoder{InitLZWDecode, LZWDecodeRow, TermLZWDecode};

}  // namespace rif
