// The binning rule of the joint histogram tools.
#pragma once

#include <cstdint>
#include <vector>

#include "extended.h"

// One axis of a joint histogram: bin k holds the values from
// base + k * step up to, not including, base + (k + 1) * step.
struct Axis {
  double base;
  double step;
  int32_t pels;
};

inline constexpr int32_t kNoBin = -1;

// The bin of sample value v, or kNoBin.  The difference and the quotient are
// formed in extended precision, the same on every machine: with base 0 and
// step 1.1 the value 11 lands in bin 9, where a double quotient would give 10.
inline int32_t BinIndex(uint16_t v, const Axis& axis) {
  const Extended d = Extended(v) - Extended(axis.base);
  if (!(d >= Extended(0))) return kNoBin;  // below base, or not a number
  const Extended q = d / Extended(axis.step);
  if (!(q < Extended(axis.pels))) return kNoBin;  // too large, or not a number
  return static_cast<int32_t>(static_cast<int64_t>(q));
}

// BinIndex of every possible sample value, so that counting is a look-up.
inline std::vector<int32_t> BinTable(const Axis& axis) {
  std::vector<int32_t> table(65536);
  for (uint32_t v = 0; v < 65536; ++v) table[v] = BinIndex(static_cast<uint16_t>(v), axis);
  return table;
}
