// Internal to the TIFF reader: the strip decoders.
//
// Each decoder is a triple: start of strip (seek to the offset, take the byte
// count, reset the decoder), the decoded data, end of strip (warnings only).
// The row operation hands out the next n decoded bytes and behaves exactly
// like a decoder that hands out one byte per call and reads a stored byte
// only when it needs one, down to which byte meets which message.  After a
// failure it returns at once; what it wrote is then of no use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs {

namespace tiff {

struct ReadState;

struct StripDecoder {
  void (*start)(ReadState& s, uint64_t offset, uint64_t count);
  void (*decodeRow)(ReadState& s, uint8_t* dst, size_t n);
  void (*end)(ReadState& s);
};

// PackBits: 0 when a header comes next; above 0, literal bytes still to
// copy; below 0, copies of MPBrep still to hand out.
struct MPBState {
  int MPBlen = 0;
  uint8_t MPBrep = 0;
};

inline constexpr unsigned kLZWCodes = 4096;
inline constexpr unsigned kLZWLongest = kLZWCodes - 256;  // entry 4095 holds at most 3840 bytes

// LZW: the code table and the string that a row had no room for, memory a
// reader keeps between reads (entries are filled as they are assigned, and
// byte codes never change).  Each code has two words, in two arrays so that
// a code indexes them without scaling: `block`, the string's last 1 to 8
// bytes in memory order and zeros after them, and `meta`, its length, the
// code of the rest of the string and its first byte (see tiff_lzw.cpp).
struct LZWTable {
  LZWTable();
  uint64_t block[kLZWCodes];
  uint64_t meta[kLZWCodes];
  uint8_t LZWstr[kLZWLongest + 8];
};

struct LZWState {
  uint64_t LZWacc = 0;     // unused bits, most significant first; the rest 0
  unsigned LZWnum = 0;     // how many (below 8 between rows)
  unsigned LZWlen = 9;     // code width
  unsigned LZWold = 256;   // previous code; Clear at the start and after Clear
  unsigned LZWcode = 258;  // next code to assign
  size_t LZWpos = 0;       // next byte of LZWstr to hand out
  size_t LZWrem = 0;       // bytes of LZWstr not handed out
};

// Compression 1: uncompressed.
void InitNICDecode(ReadState& s, uint64_t offset, uint64_t count);
void NICDecodeRow(ReadState& s, uint8_t* dst, size_t n);
void TermNICDecode(ReadState& s);

// Compression 32773: PackBits.
void InitMPBDecode(ReadState& s, uint64_t offset, uint64_t count);
void MPBDecodeRow(ReadState& s, uint8_t* dst, size_t n);
void TermMPBDecode(ReadState& s);

// Compression 5: LZW.
void InitLZWDecode(ReadState& s, uint64_t offset, uint64_t count);
void LZWDecodeRow(ReadState& s, uint8_t* dst, size_t n);
void TermLZWDecode(ReadState& s);

inline constexpr StripDecoder kNICDecoder{InitNICDecode, NICDecodeRow, TermNICDecode};
inline constexpr StripDecoder kMPBDecoder{InitMPBDecode, MPBDecodeRow, TermMPBDecode};
inline constexpr StripDecoder kLZWDecoder{InitLZWDecode, LZWDecodeRow, TermLZWDecode};

}  // namespace tiff

}  // namespace qs
