// Internal to the TIFF reader: undoing horizontal differencing on one row of
// unpacked samples, each sample plus its left neighbour, modulo 2^bits.
//
// The sum modulo 2^16 masked once equals the sum masked at every step, as
// 2^bits divides 2^16, so eight samples at a time take a running sum in three
// shifted adds plus the carry from the blocks before, itself kept modulo
// 2^16.  UndoPredictorPlain is the reference; compilers without vector
// extensions use it throughout.
#pragma once

#include <cstdint>
#include <cstring>

namespace qs {

namespace tiff {

inline uint16_t SampleMask(uint32_t bits) { return static_cast<uint16_t>(0xFFFFu >> (16 - bits)); }

// Samples `from` (at least 1) to the row's end, one at a time.
inline void UndoPredictorFrom(uint16_t* row, uint32_t from, uint32_t width, uint16_t mask) {
  for (uint32_t j = from; j < width; ++j) row[j] = static_cast<uint16_t>((row[j - 1] + row[j]) & mask);
}

inline void UndoPredictorPlain(uint16_t* row, uint32_t width, uint32_t bits) {
  UndoPredictorFrom(row, 1, width, SampleMask(bits));
}

#if defined(__GNUC__)
inline void UndoPredictor(uint16_t* row, uint32_t width, uint32_t bits) {
  using Lanes = uint16_t __attribute__((vector_size(16)));
  const uint16_t mask = SampleMask(bits);
  const Lanes masks = Lanes{} + mask;
  const Lanes zero{};
  uint32_t j = 1;
  if (width > 8) {
    Lanes carry = zero + row[0];
    for (; j + 8 <= width; j += 8) {
      Lanes x;
      std::memcpy(&x, row + j, sizeof x);
      x += __builtin_shufflevector(zero, x, 0, 8, 9, 10, 11, 12, 13, 14);
      x += __builtin_shufflevector(zero, x, 0, 1, 8, 9, 10, 11, 12, 13);
      x += __builtin_shufflevector(zero, x, 0, 1, 2, 3, 8, 9, 10, 11);
      // The carry grows by the block's own sum, off the path of the sums.
      const Lanes sums = (x + carry) & masks;
      std::memcpy(row + j, &sums, sizeof sums);
      carry += __builtin_shufflevector(x, x, 7, 7, 7, 7, 7, 7, 7, 7);
    }
  }
  UndoPredictorFrom(row, j, width, mask);
}
#else
inline void UndoPredictor(uint16_t* row, uint32_t width, uint32_t bits) { UndoPredictorPlain(row, width, bits); }
#endif

}  // namespace tiff

}  // namespace qs
