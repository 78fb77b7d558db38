// The binning rule of the joint histogram tools.
#pragma once

#include <cfloat>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "extended.h"

namespace qs {

// One axis of a joint histogram: bin k holds the values from
// base + k * step up to, not including, base + (k + 1) * step.
struct Axis {
  double base;
  double step;
  int32_t pels;
};

inline constexpr int32_t kNoBin = -1;

// The rule: the bin of the value v on the axis of `count` bins from `base`,
// `step` wide, or -1 for none.  The difference and the quotient are formed in
// extended precision, the same on every machine: with base 0 and step 1.1
// the value 11 lands in bin 9, where a double quotient would give 10.  Every
// sample kind (its values all exact as doubles) and every count up to
// 2^63 - 1 is binned through this one function; the value converts to the
// extended format from its own type, exactly.
template <class Value>
inline int64_t ExtendedBin(Value v, double base, double step, int64_t count) {
  const Extended d = Extended(v) - Extended(base);
  if (!(d >= Extended(0))) return -1;  // below base, or not a number
  const Extended q = d / Extended(step);
  if (!(q < Extended(count))) return -1;  // too large, or not a number
  return static_cast<int64_t>(q);
}

// The bin of sample value v, or kNoBin.
inline int32_t BinIndex(uint16_t v, const Axis& axis) {
  return static_cast<int32_t>(ExtendedBin(v, axis.base, axis.step, axis.pels));
}

// BinIndex, decided in doubles wherever their error bound allows, for where
// the extended format is emulated in software.
// The double quotient and the extended one are both within 2^-52 of the
// exact (v - base) / step, relative; when the margin of 2^-50 around the
// double quotient holds no integer and does not reach pels, the extended
// quotient truncates to the same bin.  The difference's sign is exact in
// both.  Anything else (a quotient near an edge, not finite, a step not
// above 0) goes to the rule itself.
//
// The decision from a double quotient q, within 2^-51 of the exact one,
// relative, and at least 0: true with *bin set (kNoBin included) when the
// margin settles it, false when the rule itself must decide.
inline bool BinFromDoubleQuotient(double q, int32_t pels, int32_t* bin) {
  if (!(q <= DBL_MAX)) return false;
  const double margin = q * 0x1p-50 + 0x1p-1000;
  const double count = pels;
  if (q - margin >= count) {
    *bin = kNoBin;
    return true;
  }
  const double low = q - margin, high = q + margin;
  if (low >= 0 && high < count && static_cast<int64_t>(low) == static_cast<int64_t>(high)) {
    *bin = static_cast<int32_t>(low);
    return true;
  }
  return false;
}

inline int32_t BinIndexWithDoubleBound(uint16_t v, const Axis& axis) {
  const double value = v;
  if (!(value >= axis.base)) return kNoBin;  // below base, or not a number
  int32_t bin = kNoBin;
  if (axis.step > 0 && axis.step <= DBL_MAX &&
      BinFromDoubleQuotient((value - axis.base) / axis.step, axis.pels, &bin)) {
    return bin;
  }
  return BinIndex(v, axis);
}

// BinIndex of every possible sample value, so that counting is a look-up.
inline std::vector<int32_t> BinTable(const Axis& axis) {
  std::vector<int32_t> table(65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    // The hardware extended format is as fast as doubles.
    const auto value = static_cast<uint16_t>(v);
    table[v] = std::is_same_v<Extended, long double> ? BinIndex(value, axis) : BinIndexWithDoubleBound(value, axis);
  }
  return table;
}

}  // namespace qs
