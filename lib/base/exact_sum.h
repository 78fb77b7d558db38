// Exact arithmetic for sums that no fixed width holds: BigInt, a signed
// integer of any size, and Ext, a real of about 106 significant bits with
// an exponent of its own, in which a measure made of exact sums is formed
// before it is rounded once to a double.
//
// Every finite double is an integer times a power of two, so the sums of
// the values, squares and products of a set of doubles are exact BigInts
// once the values are scaled by their smallest power (see ScaledInteger).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qs {

__extension__ typedef unsigned __int128 ExactU128;
__extension__ typedef __int128 ExactI128;

class BigInt {
 public:
  BigInt() = default;
  BigInt(int64_t v) { *this = FromI128(v); }  // NOLINT: integers convert as they are
  static BigInt FromI128(ExactI128 v) {
    BigInt b;
    b.negative_ = v < 0;
    b.SetMagnitude(v < 0 ? ExactU128{0} - static_cast<ExactU128>(v) : static_cast<ExactU128>(v));
    return b;
  }
  static BigInt FromU128(ExactU128 v) {
    BigInt b;
    b.SetMagnitude(v);
    return b;
  }

  bool IsZero() const { return limbs_.empty(); }
  int sign() const { return limbs_.empty() ? 0 : negative_ ? -1 : 1; }
  size_t BitLength() const {
    return limbs_.empty() ? 0 : 64 * limbs_.size() - static_cast<size_t>(std::countl_zero(limbs_.back()));
  }

  BigInt operator-() const {
    BigInt b = *this;
    if (!b.limbs_.empty()) b.negative_ = !b.negative_;
    return b;
  }
  BigInt& operator+=(const BigInt& o) { return Add(o, o.negative_); }
  BigInt& operator-=(const BigInt& o) { return Add(o, !o.negative_); }
  friend BigInt operator+(BigInt a, const BigInt& b) { return a += b; }
  friend BigInt operator-(BigInt a, const BigInt& b) { return a -= b; }
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt p;
    if (a.IsZero() || b.IsZero()) return p;
    p.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (size_t i = 0; i < a.limbs_.size(); ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.limbs_.size(); ++j) {
        const ExactU128 t = ExactU128{a.limbs_[i]} * b.limbs_[j] + p.limbs_[i + j] + carry;
        p.limbs_[i + j] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
      p.limbs_[i + b.limbs_.size()] = carry;
    }
    p.Trim();
    p.negative_ = a.negative_ != b.negative_;
    return p;
  }
  BigInt& operator*=(const BigInt& o) { return *this = *this * o; }

  // this * 2^bits.
  BigInt ShiftedLeft(size_t bits) const {
    if (IsZero()) return *this;
    BigInt b;
    b.negative_ = negative_;
    const size_t words = bits / 64, shift = bits % 64;
    b.limbs_.assign(limbs_.size() + words + 1, 0);
    for (size_t i = 0; i < limbs_.size(); ++i) {
      b.limbs_[i + words] |= limbs_[i] << shift;
      if (shift != 0) b.limbs_[i + words + 1] |= limbs_[i] >> (64 - shift);
    }
    b.Trim();
    return b;
  }

  friend int Compare(const BigInt& a, const BigInt& b) {
    if (a.sign() != b.sign()) return a.sign() < b.sign() ? -1 : 1;
    const int m = CompareMagnitude(a, b);
    return a.negative_ ? -m : m;
  }
  friend bool operator==(const BigInt& a, const BigInt& b) { return Compare(a, b) == 0; }
  friend bool operator<(const BigInt& a, const BigInt& b) { return Compare(a, b) < 0; }
  friend bool operator>(const BigInt& a, const BigInt& b) { return Compare(a, b) > 0; }
  friend bool operator<=(const BigInt& a, const BigInt& b) { return Compare(a, b) <= 0; }
  friend bool operator>=(const BigInt& a, const BigInt& b) { return Compare(a, b) >= 0; }

  // The nearest double (ties to even), infinite beyond the range.
  double ToDouble() const {
    const size_t length = BitLength();
    if (length == 0) return 0.0;
    double d;
    if (length <= 64) {
      d = static_cast<double>(limbs_[0]);
    } else {
      // The top 64 bits, any lower bit kept as a sticky lowest bit: the
      // rounding to 53 bits sees the same as it would on the whole.
      bool sticky = false;
      const uint64_t top = TopBits(length - 64, sticky);
      d = std::ldexp(static_cast<double>(top | (sticky ? 1u : 0u)),
                     static_cast<int>(std::min<size_t>(length - 64, 4096)));
    }
    return negative_ ? -d : d;
  }

  // The magnitude shifted down by `shift` bits (the bits shifted out are
  // reported in `sticky`), where that fits 64 bits.
  uint64_t TopBits(size_t shift, bool& sticky) const {
    const size_t word = shift / 64, bit = shift % 64;
    sticky = false;
    for (size_t i = 0; i < word && i < limbs_.size(); ++i) sticky = sticky || limbs_[i] != 0;
    if (word >= limbs_.size()) return 0;
    if (bit != 0 && (limbs_[word] << (64 - bit)) != 0) sticky = true;
    uint64_t v = limbs_[word] >> bit;
    if (bit != 0 && word + 1 < limbs_.size()) v |= limbs_[word + 1] << (64 - bit);
    return v;
  }
  bool negative() const { return negative_; }

 private:
  void SetMagnitude(ExactU128 v) {
    limbs_.clear();
    if (v == 0) {
      negative_ = false;
      return;
    }
    limbs_.push_back(static_cast<uint64_t>(v));
    if ((v >> 64) != 0) limbs_.push_back(static_cast<uint64_t>(v >> 64));
  }
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    if (limbs_.empty()) negative_ = false;
  }
  static int CompareMagnitude(const BigInt& a, const BigInt& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }
  // this + (-1)^otherNegative |o|.
  BigInt& Add(const BigInt& o, bool otherNegative) {
    if (o.IsZero()) return *this;
    if (IsZero()) {
      limbs_ = o.limbs_;
      negative_ = otherNegative;
      return *this;
    }
    if (negative_ == otherNegative) {
      limbs_.resize(std::max(limbs_.size(), o.limbs_.size()) + 1, 0);
      uint64_t carry = 0;
      for (size_t i = 0; i < limbs_.size(); ++i) {
        const ExactU128 t = ExactU128{limbs_[i]} + (i < o.limbs_.size() ? o.limbs_[i] : 0) + carry;
        limbs_[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
      Trim();
      return *this;
    }
    // Signs differ: the smaller magnitude from the larger.
    const bool thisLarger = CompareMagnitude(*this, o) >= 0;
    const std::vector<uint64_t>& big = thisLarger ? limbs_ : o.limbs_;
    const std::vector<uint64_t>& small = thisLarger ? o.limbs_ : limbs_;
    std::vector<uint64_t> d(big.size(), 0);
    uint64_t borrow = 0;
    for (size_t i = 0; i < big.size(); ++i) {
      const uint64_t s = i < small.size() ? small[i] : 0;
      const uint64_t t = big[i] - s - borrow;
      borrow = (big[i] < s || (big[i] == s && borrow != 0)) ? 1 : 0;
      d[i] = t;
    }
    limbs_ = std::move(d);
    negative_ = thisLarger ? negative_ : otherNegative;
    Trim();
    return *this;
  }

  bool negative_ = false;
  std::vector<uint64_t> limbs_;  // magnitude, least significant first, no leading zero limb
};

// A finite double v as m * 2^e with m an odd integer (or 0): v's exponent e.
inline int TrailingExponent(double v) {
  if (v == 0) return std::numeric_limits<int>::max();
  int e = 0;
  const double f = std::frexp(v, &e);
  const auto m = static_cast<int64_t>(std::ldexp(std::fabs(f), 53));
  return e - 53 + std::countr_zero(static_cast<uint64_t>(m));
}

// v / 2^scale, for a finite double whose TrailingExponent is at least scale:
// an integer.
inline BigInt ScaledInteger(double v, int scale) {
  if (v == 0) return BigInt();
  int e = 0;
  const double f = std::frexp(v, &e);
  auto m = static_cast<int64_t>(std::ldexp(f, 53));  // |m| < 2^53
  const int zeros = std::countr_zero(static_cast<uint64_t>(m < 0 ? -m : m));
  m /= int64_t{1} << zeros;  // exact: m is odd afterwards
  return BigInt(m).ShiftedLeft(static_cast<size_t>(e - 53 + zeros - scale));
}

// (hi + lo) * 2^exp, 1 <= |hi| < 2 and |lo| at most half an ulp of hi, or
// zero: about 106 bits, and an exponent no double range limits.
struct Ext {
  double hi = 0;
  double lo = 0;
  int64_t exp = 0;

  static Ext Normalized(double hi, double lo, int64_t exp) {
    // hi + lo as one double and the rest.
    const double s = hi + lo;
    const double rest = lo - (s - hi);
    if (s == 0) return Ext{};
    const int k = std::ilogb(s);
    return Ext{std::ldexp(s, -k), std::ldexp(rest, -k), exp + k};
  }
  // b * 2^scale, to about 2^-119 of itself.
  static Ext Of(const BigInt& b, int64_t scale = 0) {
    const size_t length = b.BitLength();
    if (length == 0) return Ext{};
    const size_t shift = length > 120 ? length - 120 : 0;
    ExactU128 top = 0;
    bool sticky = false;
    if (shift == 0) {
      top = ExactU128{b.TopBits(0, sticky)};
      if (length > 64) top |= ExactU128{b.TopBits(64, sticky)} << 64;
    } else {
      bool lowSticky = false;
      top = ExactU128{b.TopBits(shift, lowSticky)} | ExactU128{b.TopBits(shift + 64, sticky)} << 64;
    }
    const double hi = static_cast<double>(top);  // top < 2^120, so hi < 2^128
    const ExactI128 rest = static_cast<ExactI128>(top) - static_cast<ExactI128>(static_cast<ExactU128>(hi));
    const double lo = static_cast<double>(rest);
    const double sign = b.negative() ? -1.0 : 1.0;
    return Normalized(sign * hi, sign * lo, static_cast<int64_t>(shift) + scale);
  }
  static Ext Of(uint64_t v) { return Of(BigInt::FromU128(v)); }

  bool IsZero() const { return hi == 0; }
  int sign() const { return hi > 0 ? 1 : hi < 0 ? -1 : 0; }

  // The nearest double (to within the last of its 106 bits).
  double ToDouble() const {
    if (hi == 0) return 0.0;
    const double s = hi + lo;
    if (exp > 2000) return s > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    if (exp < -2200) return s > 0 ? 0.0 : -0.0;
    return std::ldexp(s, static_cast<int>(exp));
  }

  Ext operator-() const { return Ext{-hi, -lo, exp}; }
  friend Ext operator*(const Ext& a, const Ext& b) {
    if (a.IsZero() || b.IsZero()) return Ext{};
    const double p = a.hi * b.hi;
    const double e = std::fma(a.hi, b.hi, -p) + (a.hi * b.lo + a.lo * b.hi);
    return Normalized(p, e, a.exp + b.exp);
  }
  friend Ext operator/(const Ext& a, const Ext& b) {
    if (a.IsZero()) return Ext{};
    const double q1 = a.hi / b.hi;
    // a - q1 b, exactly in its leading part.
    const double p = q1 * b.hi;
    const double pe = std::fma(q1, b.hi, -p);
    const double r = ((a.hi - p) - pe + a.lo) - q1 * b.lo;
    const double q2 = r / b.hi;
    return Normalized(q1, q2, a.exp - b.exp);
  }
  friend Ext operator+(const Ext& a, const Ext& b) {
    if (a.IsZero()) return b;
    if (b.IsZero()) return a;
    const Ext& big = a.exp >= b.exp ? a : b;
    const Ext& small = a.exp >= b.exp ? b : a;
    const int64_t d = big.exp - small.exp;
    if (d > 240) return big;
    const double sh = std::ldexp(small.hi, static_cast<int>(-d)), sl = std::ldexp(small.lo, static_cast<int>(-d));
    // Two-sum of the leading parts, then the rest.
    const double s = big.hi + sh;
    const double bb = s - big.hi;
    const double e = (big.hi - (s - bb)) + (sh - bb) + big.lo + sl;
    return Normalized(s, e, big.exp);
  }
  friend Ext operator-(const Ext& a, const Ext& b) { return a + -b; }
  friend Ext Sqrt(const Ext& a) {
    if (a.sign() <= 0) return a.IsZero() ? Ext{} : Ext{std::numeric_limits<double>::quiet_NaN(), 0, 0};
    double h = a.hi, l = a.lo;
    int64_t e = a.exp;
    if ((e & 1) != 0) {
      h *= 2;
      l *= 2;
      e -= 1;
    }
    const double s = std::sqrt(h);
    const double p = s * s;
    const double pe = std::fma(s, s, -p);
    const double r = ((h - p) - pe + l) / (2 * s);
    return Normalized(s, r, e / 2);
  }
};

}  // namespace qs
