// Extended: the 80-bit extended format (64-bit significand, 15-bit exponent,
// round to nearest even) in which bins and nearest seeds are decided.
//
// Where long double is that format (x86-64), Extended is long double.
// Elsewhere it becomes an exact software emulation with the same interface:
//   Extended(double), Extended(integer)     exact conversions
//   + - * /                                  correctly rounded to 64 bits
//   < <= > >= == !=                          IEEE comparisons (NaN unordered)
//   static_cast<int64_t>(e)                  truncation toward zero
//   IsNaN(e)
// Defining QS_SOFT_EXTENDED selects the emulation on x86-64 too, so that the
// whole suite can be run with it against the hardware results.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace qs {

// An unsigned 128-bit integer as two halves; the multiply and the divide use
// the compiler's 128-bit type where there is one (QS_PORTABLE_WIDE forces the
// plain twins, which give the same results).
struct Wide {
  uint64_t hi = 0;
  uint64_t lo = 0;

  friend constexpr bool operator==(Wide a, Wide b) = default;
  constexpr bool IsZero() const { return (hi | lo) == 0; }
};

#if defined(__SIZEOF_INT128__) && !defined(QS_PORTABLE_WIDE)
#define QS_HAVE_INT128 1
#endif

// a * b, exactly.
constexpr Wide MultiplyWide(uint64_t a, uint64_t b) {
#ifdef QS_HAVE_INT128
  __extension__ using U128 = unsigned __int128;
  const U128 p = static_cast<U128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xffffffffu)};
#endif
}

// (hi * 2^64) / d and its remainder; hi < d, so the quotient fits 64 bits.
constexpr uint64_t DivideWide(uint64_t hi, uint64_t d, uint64_t* remainder) {
#ifdef QS_HAVE_INT128
  __extension__ using U128 = unsigned __int128;
  const uint64_t q = static_cast<uint64_t>((static_cast<U128>(hi) << 64) / d);
  *remainder = 0 - q * d;  // hi * 2^64 - q * d, which is below d: its low half is all of it
  return q;
#else
  // Restoring division, one quotient bit per step.
  uint64_t r = hi, q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool carry = (r >> 63) != 0;
    r <<= 1;
    q <<= 1;
    if (carry || r >= d) {
      r -= d;
      q |= 1;
    }
  }
  *remainder = r;
  return q;
#endif
}

// An exact software emulation of the x87 80-bit format.  Values are held in
// its own encoding: a sign, a biased 15-bit exponent and a 64-bit significand
// with an explicit leading bit (exponent 0: zero or denormal; 32767: infinity
// with significand 2^63, else NaN).  Every result is what the x87 unit gives
// in round-to-nearest-even with 64-bit precision and masked exceptions,
// including gradual underflow; NaNs are NaN, their payloads are not kept
// to the bit.
class SoftExtended {
 public:
  static constexpr int kBias = 16383;
  static constexpr uint16_t kMaxField = 0x7fff;
  static constexpr uint64_t kLeadBit = uint64_t{1} << 63;

  constexpr SoftExtended() = default;
  // Both conversions are implicit and exact, as they are for long double.
  constexpr SoftExtended(double d) { *this = FromDouble(d); }
  template <std::integral T>
  constexpr SoftExtended(T v) {
    if constexpr (std::is_signed_v<T>) {
      *this = FromMagnitude(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    } else {
      *this = FromMagnitude(false, static_cast<uint64_t>(v));
    }
  }

  // The value with the given encoding: bit 15 of sign_exponent the sign, the
  // rest the biased exponent.
  static constexpr SoftExtended FromBits(uint16_t sign_exponent, uint64_t significand) {
    SoftExtended e;
    e.sign_exponent_ = sign_exponent;
    e.significand_ = significand;
    return e;
  }
  constexpr uint16_t SignExponent() const { return sign_exponent_; }
  constexpr uint64_t Significand() const { return significand_; }

  constexpr bool IsNaN() const { return Field() == kMaxField && significand_ != kLeadBit; }

  // Truncation toward zero; NaN, infinities and values beyond the range give
  // INT64_MIN, the x87 integer indefinite.
  explicit constexpr operator int64_t() const {
    constexpr int64_t kIndefinite = INT64_MIN;
    if (Field() == kMaxField) return kIndefinite;
    if (significand_ == 0 || Field() < kBias) return 0;  // |e| < 1
    const int exponent = Field() - kBias;
    if (exponent >= 63) return kIndefinite;  // -2^63 itself is also INT64_MIN
    const uint64_t magnitude = significand_ >> (63 - exponent);
    return Negative() ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }

  constexpr SoftExtended operator-() const {
    return FromBits(static_cast<uint16_t>(sign_exponent_ ^ 0x8000u), significand_);
  }

  friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) { return Add(a, b); }
  friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) { return Add(a, -b); }
  friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) { return Multiply(a, b); }
  friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) { return Divide(a, b); }
  constexpr SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  constexpr SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  constexpr SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  constexpr SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  friend constexpr bool operator==(SoftExtended a, SoftExtended b) {
    if (a.IsNaN() || b.IsNaN()) return false;
    return (a.IsZero() && b.IsZero()) || (a.sign_exponent_ == b.sign_exponent_ && a.significand_ == b.significand_);
  }
  friend constexpr bool operator!=(SoftExtended a, SoftExtended b) { return !(a == b); }
  friend constexpr bool operator<(SoftExtended a, SoftExtended b) {
    if (a.IsNaN() || b.IsNaN() || (a.IsZero() && b.IsZero())) return false;
    if (a.Negative() != b.Negative()) return a.Negative();
    return a.Negative() ? MagnitudeLess(b, a) : MagnitudeLess(a, b);
  }
  friend constexpr bool operator>(SoftExtended a, SoftExtended b) { return b < a; }
  friend constexpr bool operator<=(SoftExtended a, SoftExtended b) { return a < b || a == b; }
  friend constexpr bool operator>=(SoftExtended a, SoftExtended b) { return b < a || a == b; }

 private:
  // A finite nonzero value as significand * 2^(exponent - 63), the
  // significand's leading bit set (denormals normalised).
  struct Unpacked {
    int exponent;
    uint64_t significand;
  };

  constexpr int Field() const { return sign_exponent_ & kMaxField; }
  constexpr bool Negative() const { return (sign_exponent_ & 0x8000u) != 0; }
  constexpr bool IsZero() const { return Field() == 0 && significand_ == 0; }
  constexpr bool IsInfinite() const { return Field() == kMaxField && significand_ == kLeadBit; }
  constexpr Unpacked Unpack() const {
    if (Field() != 0) return {Field() - kBias, significand_};
    const int shift = std::countl_zero(significand_);
    return {1 - kBias - shift, significand_ << shift};
  }
  static constexpr bool MagnitudeLess(SoftExtended a, SoftExtended b) {
    return a.Field() != b.Field() ? a.Field() < b.Field() : a.significand_ < b.significand_;
  }

  static constexpr SoftExtended Signed(bool negative, uint16_t field, uint64_t significand) {
    return FromBits(static_cast<uint16_t>((negative ? 0x8000u : 0u) | field), significand);
  }
  static constexpr SoftExtended Zero(bool negative) { return Signed(negative, 0, 0); }
  static constexpr SoftExtended Infinity(bool negative) { return Signed(negative, kMaxField, kLeadBit); }
  // The x87 default NaN, produced by invalid operations.
  static constexpr SoftExtended DefaultNaN() { return Signed(true, kMaxField, 0xc000000000000000u); }
  static constexpr SoftExtended Quieted(SoftExtended nan) {
    return FromBits(nan.sign_exponent_, nan.significand_ | 0xc000000000000000u);
  }
  static constexpr SoftExtended PropagateNaN(SoftExtended a, SoftExtended b) { return Quieted(a.IsNaN() ? a : b); }

  static constexpr SoftExtended FromMagnitude(bool negative, uint64_t magnitude) {
    if (magnitude == 0) return Zero(false);
    const int shift = std::countl_zero(magnitude);
    return Signed(negative, static_cast<uint16_t>(kBias + 63 - shift), magnitude << shift);
  }

  static constexpr SoftExtended FromDouble(double d) {
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const bool negative = (bits >> 63) != 0;
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (field == 0x7ff)
      return fraction == 0 ? Infinity(negative) : Signed(negative, kMaxField, 0xc000000000000000u | (fraction << 11));
    if (field == 0) {
      if (fraction == 0) return Zero(negative);
      const int shift = std::countl_zero(fraction);  // a double denormal is normal here
      return Signed(negative, static_cast<uint16_t>(kBias - 1011 - shift), fraction << shift);
    }
    return Signed(negative, static_cast<uint16_t>(kBias + field - 1023), kLeadBit | (fraction << 11));
  }

  // x >> shift, with every bit shifted out or-ed into bit 0 (the sticky bit).
  static constexpr Wide ShiftRightSticky(Wide x, int shift) {
    if (shift == 0) return x;
    if (shift >= 128) return {0, x.IsZero() ? 0u : 1u};
    if (shift >= 64) {
      const int s = shift - 64;
      const uint64_t lost = x.lo | (s == 0 ? 0 : x.hi << (64 - s));
      return {0, (x.hi >> s) | (lost != 0 ? 1u : 0u)};
    }
    const uint64_t lost = x.lo << (64 - shift);
    return {x.hi >> shift, (x.lo >> shift) | (x.hi << (64 - shift)) | (lost != 0 ? 1u : 0u)};
  }

  // The value sig * 2^(exponent - 127) (sig nonzero, its lowest bit possibly
  // a sticky bit) rounded to nearest even: to a denormal below the normal
  // range, to infinity above it.
  static constexpr SoftExtended RoundPack(bool negative, int exponent, Wide sig) {
    const int lead = sig.hi != 0 ? std::countl_zero(sig.hi) : 64 + std::countl_zero(sig.lo);
    if (lead >= 64) {
      sig = {sig.lo << (lead - 64), 0};
    } else if (lead > 0) {
      sig = {(sig.hi << lead) | (sig.lo >> (64 - lead)), sig.lo << lead};
    }
    exponent -= lead;
    constexpr int kMinExponent = 1 - kBias;
    if (exponent < kMinExponent) {
      sig = ShiftRightSticky(sig, kMinExponent - exponent);
      exponent = kMinExponent;
    }
    uint64_t significand = sig.hi;
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (sig.lo > kHalf || (sig.lo == kHalf && (significand & 1) != 0)) {
      if (++significand == 0) {
        significand = kLeadBit;
        ++exponent;
      }
    }
    if (exponent > kBias) return Infinity(negative);
    if (significand == 0) return Zero(negative);
    // A denormal rounded up to 2^-16382 has its leading bit set: it is normal.
    const uint16_t field = (significand & kLeadBit) != 0 ? static_cast<uint16_t>(exponent + kBias) : 0;
    return Signed(negative, field, significand);
  }

  static constexpr SoftExtended Add(SoftExtended a, SoftExtended b) {
    if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
    if (a.IsInfinite()) return b.IsInfinite() && a.Negative() != b.Negative() ? DefaultNaN() : a;
    if (b.IsInfinite()) return b;
    if (a.IsZero() && b.IsZero()) return Zero(a.Negative() && b.Negative());
    if (a.IsZero()) return b;
    if (b.IsZero()) return a;
    if (MagnitudeLess(a, b)) std::swap(a, b);
    const Unpacked x = a.Unpack(), y = b.Unpack();
    // Both significands placed with their leading bit at bit 126, so that a
    // carry has room.
    const Wide big{x.significand >> 1, x.significand << 63};
    const Wide small = ShiftRightSticky({y.significand >> 1, y.significand << 63}, x.exponent - y.exponent);
    Wide sum;
    if (a.Negative() == b.Negative()) {
      sum.lo = big.lo + small.lo;
      sum.hi = big.hi + small.hi + (sum.lo < big.lo ? 1u : 0u);
    } else {
      sum.lo = big.lo - small.lo;
      sum.hi = big.hi - small.hi - (big.lo < small.lo ? 1u : 0u);
      if (sum.IsZero()) return Zero(false);
    }
    return RoundPack(a.Negative(), x.exponent + 1, sum);
  }

  static constexpr SoftExtended Multiply(SoftExtended a, SoftExtended b) {
    const bool negative = a.Negative() != b.Negative();
    if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
    if (a.IsInfinite() || b.IsInfinite()) return a.IsZero() || b.IsZero() ? DefaultNaN() : Infinity(negative);
    if (a.IsZero() || b.IsZero()) return Zero(negative);
    const Unpacked x = a.Unpack(), y = b.Unpack();
    return RoundPack(negative, x.exponent + y.exponent + 1, MultiplyWide(x.significand, y.significand));
  }

  static constexpr SoftExtended Divide(SoftExtended a, SoftExtended b) {
    const bool negative = a.Negative() != b.Negative();
    if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
    if (a.IsInfinite()) return b.IsInfinite() ? DefaultNaN() : Infinity(negative);
    if (b.IsInfinite()) return Zero(negative);
    if (b.IsZero()) return a.IsZero() ? DefaultNaN() : Infinity(negative);
    if (a.IsZero()) return Zero(negative);
    const Unpacked x = a.Unpack(), y = b.Unpack();
    // One long division gives the quotient's leading 65 bits, or 64 bits
    // and a remainder that yields the next bit; the rest only matters as
    // nonzero (the sticky bit).
    uint64_t r = 0;
    const bool top = x.significand >= y.significand;
    const uint64_t q = DivideWide(top ? x.significand - y.significand : x.significand, y.significand, &r);
    Wide sig;
    if (top) {
      sig = {kLeadBit | (q >> 1), (q << 63) | (r != 0 ? 1u : 0u)};
    } else {
      const bool next = r >= y.significand - r;  // 2r >= divisor, without overflow
      const uint64_t rest = next ? r - (y.significand - r) : r;
      sig = {q >> 1, (q << 63) | (next ? uint64_t{1} << 62 : 0u) | (rest != 0 ? 1u : 0u)};
    }
    return RoundPack(negative, x.exponent - y.exponent, sig);
  }

  uint16_t sign_exponent_ = 0;
  uint64_t significand_ = 0;
};

constexpr bool IsNaN(SoftExtended e) { return e.IsNaN(); }
inline bool IsNaN(long double e) { return std::isnan(e); }

#if defined(QS_SOFT_EXTENDED) || !(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384)
using Extended = SoftExtended;
#else
using Extended = long double;
#endif

}  // namespace qs
