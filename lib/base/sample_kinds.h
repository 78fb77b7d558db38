// The sample kinds that images and arrays hold, and the kind that two
// different ones are both widened to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs {

enum class SampleKind { kUInt8, kUInt16, kInt8, kInt16, kInt32, kUInt32, kFloat32, kFloat64 };

inline const char* KindName(SampleKind k) {
  switch (k) {
    case SampleKind::kUInt8: return "uint8";
    case SampleKind::kUInt16: return "uint16";
    case SampleKind::kUInt32: return "uint32";
    case SampleKind::kInt8: return "int8";
    case SampleKind::kInt16: return "int16";
    case SampleKind::kInt32: return "int32";
    case SampleKind::kFloat32: return "float32";
    case SampleKind::kFloat64: return "float64";
  }
  return "";
}

// Bytes of one sample.
inline size_t SampleBytes(SampleKind k) {
  switch (k) {
    case SampleKind::kUInt8:
    case SampleKind::kInt8: return 1;
    case SampleKind::kUInt16:
    case SampleKind::kInt16: return 2;
    case SampleKind::kUInt32:
    case SampleKind::kInt32:
    case SampleKind::kFloat32: return 4;
    case SampleKind::kFloat64: return 8;
  }
  return 0;
}

inline bool IsReal(SampleKind k) { return k == SampleKind::kFloat32 || k == SampleKind::kFloat64; }
inline bool IsSigned(SampleKind k) {
  return k == SampleKind::kInt8 || k == SampleKind::kInt16 || k == SampleKind::kInt32 || IsReal(k);
}
// Bits of the value's integer or significand (reals: 24 and 53).
inline int ValueBits(SampleKind k) {
  switch (k) {
    case SampleKind::kUInt8:
    case SampleKind::kInt8: return 8;
    case SampleKind::kUInt16:
    case SampleKind::kInt16: return 16;
    case SampleKind::kUInt32:
    case SampleKind::kInt32: return 32;
    case SampleKind::kFloat32: return 24;
    case SampleKind::kFloat64: return 53;
  }
  return 0;
}

template <class T>
struct KindOf;
template <>
struct KindOf<uint8_t> {
  static constexpr SampleKind kind = SampleKind::kUInt8;
};
template <>
struct KindOf<uint16_t> {
  static constexpr SampleKind kind = SampleKind::kUInt16;
};
template <>
struct KindOf<uint32_t> {
  static constexpr SampleKind kind = SampleKind::kUInt32;
};
template <>
struct KindOf<int8_t> {
  static constexpr SampleKind kind = SampleKind::kInt8;
};
template <>
struct KindOf<int16_t> {
  static constexpr SampleKind kind = SampleKind::kInt16;
};
template <>
struct KindOf<int32_t> {
  static constexpr SampleKind kind = SampleKind::kInt32;
};
template <>
struct KindOf<float> {
  static constexpr SampleKind kind = SampleKind::kFloat32;
};
template <>
struct KindOf<double> {
  static constexpr SampleKind kind = SampleKind::kFloat64;
};

// The narrowest kind of the list that holds every value of both a and b
// exactly: the wider of two unsigned or of two signed integers; an unsigned
// and a signed integer in a signed one of more bits than the unsigned
// (uint32 and any signed integer in float64, there being no int64); an
// integer and a real in the real when its significand holds the integer
// (float32 holds 16-bit integers, not 32-bit ones), else in float64.
inline SampleKind CommonKind(SampleKind a, SampleKind b) {
  if (a == b) return a;
  if (IsReal(a) || IsReal(b)) {
    if (a == SampleKind::kFloat64 || b == SampleKind::kFloat64) return SampleKind::kFloat64;
    const SampleKind other = IsReal(a) ? b : a;  // the integer beside float32
    return ValueBits(other) <= 16 ? SampleKind::kFloat32 : SampleKind::kFloat64;
  }
  const int bits = ValueBits(a) > ValueBits(b) ? ValueBits(a) : ValueBits(b);
  const bool signedA = IsSigned(a), signedB = IsSigned(b);
  auto signedOf = [](int n) {
    return n <= 8    ? SampleKind::kInt8
           : n <= 16 ? SampleKind::kInt16
           : n <= 32 ? SampleKind::kInt32
                     : SampleKind::kFloat64;
  };
  if (signedA == signedB) {
    if (!signedA) return bits <= 8 ? SampleKind::kUInt8 : bits <= 16 ? SampleKind::kUInt16 : SampleKind::kUInt32;
    return signedOf(bits);
  }
  // One unsigned, one signed: a signed kind wider than the unsigned one.
  const int unsignedBits = signedA ? ValueBits(b) : ValueBits(a);
  const int signedBits = signedA ? ValueBits(a) : ValueBits(b);
  return signedOf(signedBits > unsignedBits ? signedBits : 2 * unsignedBits);
}

}  // namespace qs
