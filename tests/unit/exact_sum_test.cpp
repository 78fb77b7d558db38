// BigInt and Ext against 128-bit integers and long sums with known results.
#include "exact_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sample_kinds.h"

namespace qs {
namespace {

using I128 = ExactI128;
using U128 = ExactU128;

TEST(BigInt, AgreesWithInt128) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 20000; ++round) {
    // Shifting by 0 to 63 bits spreads the operands from full 64-bit size down to 0 or -1. Their
    // product is at most 2^126 in magnitude, so the 128-bit reference cannot overflow.
    const auto a = static_cast<I128>(static_cast<int64_t>(random())) >> (random() % 64);
    const auto b = static_cast<I128>(static_cast<int64_t>(random())) >> (random() % 64);
    const BigInt ba = BigInt::FromI128(a), bb = BigInt::FromI128(b);
    ASSERT_EQ(ba + bb, BigInt::FromI128(a + b));
    ASSERT_EQ(ba - bb, BigInt::FromI128(a - b));
    ASSERT_EQ(ba * bb, BigInt::FromI128(a * b));
    ASSERT_EQ(Compare(ba, bb), a < b ? -1 : a > b ? 1 : 0);
    // Products can be far wider than 53 bits, so this compares rounding as well as value.
    ASSERT_EQ((ba * bb).ToDouble(), static_cast<double>(a * b));
    ASSERT_EQ((ba * bb).sign(), a * b > 0 ? 1 : a * b < 0 ? -1 : 0);
  }
}

TEST(BigInt, WideProductsAndRounding) {
  // (2^200 + 1)(2^200 - 1) = 2^400 - 1, whose nearest double is 2^400.
  const BigInt p = BigInt(1).ShiftedLeft(200) + BigInt(1), q = BigInt(1).ShiftedLeft(200) - BigInt(1);
  EXPECT_EQ(p * q, BigInt(1).ShiftedLeft(400) - BigInt(1));
  EXPECT_EQ((p * q).ToDouble(), std::ldexp(1.0, 400));
  // The -1 survives only because the subtraction is done on integers; both sides round to 2^400 as
  // doubles.
  EXPECT_EQ((p * q - BigInt(1).ShiftedLeft(400)).ToDouble(), -1.0);
  // Ties to even: 2^53 + 1 (a tie) rounds down, 2^53 + 3 up; beyond 64 bits
  // a sticky bit far below breaks the tie.
  EXPECT_EQ((BigInt(1).ShiftedLeft(53) + BigInt(1)).ToDouble(), std::ldexp(1.0, 53));
  // 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4, and the latter has the even significand.
  EXPECT_EQ((BigInt(1).ShiftedLeft(53) + BigInt(3)).ToDouble(), std::ldexp(1.0, 53) + 4);
  // Here neighbouring doubles are 2^101 apart, and 2^153 + 2^100 is the midpoint. Adding 1 below
  // must tip it up to 2^153 + 2^101.
  const BigInt tie = (BigInt(1).ShiftedLeft(53) + BigInt(1)).ShiftedLeft(100);
  EXPECT_EQ(tie.ToDouble(), std::ldexp(1.0, 153));
  EXPECT_EQ((tie + BigInt(1)).ToDouble(), std::ldexp(1.0, 153) + std::ldexp(2.0, 100));
  // Beyond the largest double, just under 2^1024, the conversion gives infinity.
  EXPECT_EQ(BigInt(1).ShiftedLeft(1100).ToDouble(), INFINITY);
}

TEST(ExactSum, DoublesOfEveryScaleSumExactly) {
  // 1e300, 1, -1e300 and 2^-1074 scaled to the smallest power: the sum is
  // 1 + 2^-1074 exactly, which Ext holds to the last bit of its first part.
  const std::vector<double> values = {1e300, 1.0, -1e300, std::ldexp(1.0, -1074)};
  int scale = 0;
  // All values must share one scale to be added as integers, so the smallest exponent wins, here
  // that of the denormal.
  for (double v : values) scale = std::min(scale, TrailingExponent(v));
  EXPECT_EQ(scale, -1074);
  BigInt sum;
  // Each value becomes a whole number of 2^-1074 units: 1.0 turns into 2^1074, and the two 1e300
  // terms cancel without a trace.
  for (double v : values) sum += ScaledInteger(v, scale);
  EXPECT_EQ(sum, BigInt(1).ShiftedLeft(1074) + BigInt(1));
  const Ext e = Ext::Of(sum, scale);
  EXPECT_EQ(e.ToDouble(), 1.0);
  EXPECT_EQ(e.exp, 0);
  // The sum of squares of 0.1 (as a double) ten thousand times, exactly
  // ten thousand times its square.
  const double tenth = 0.1;
  const int s = TrailingExponent(tenth);
  BigInt squares;
  // Both sides of the comparison carry the same scale, 2 * s, so it can be left out.
  for (int i = 0; i < 10000; ++i) squares += ScaledInteger(tenth, s) * ScaledInteger(tenth, s);
  EXPECT_EQ(squares, BigInt(10000) * ScaledInteger(tenth, s) * ScaledInteger(tenth, s));
}

TEST(Ext, ArithmeticToAboutHundredBits) {
  // 1/3, sqrt 2 and a difference that cancels 60 bits, each against the
  // value known exactly.
  const Ext third = Ext::Of(1) / Ext::Of(3);
  EXPECT_EQ(third.ToDouble(), 1.0 / 3.0);
  EXPECT_LT(std::fabs((third * Ext::Of(3) - Ext::Of(1)).ToDouble()), std::ldexp(1.0, -102));
  const Ext root = Sqrt(Ext::Of(2));
  EXPECT_EQ(root.ToDouble(), std::sqrt(2.0));
  // The square root rounded to a double would leave an error of the order of 1e-16 here, far above
  // the limit.
  const Ext square = root * root - Ext::Of(2);
  EXPECT_LT(std::fabs(square.ToDouble()), 1e-30);
  const BigInt big = BigInt(1).ShiftedLeft(60);
  // 2^60 + 1 needs 61 bits, so in plain doubles the difference would be 0 instead of 1.
  const Ext d = (Ext::Of(big + BigInt(1)) - Ext::Of(big)) / Ext::Of(7);
  EXPECT_EQ(d.ToDouble(), 1.0 / 7.0);
  // Both operands are far beyond the range of a double, yet their quotient is 2^10.
  EXPECT_EQ((Ext::Of(BigInt(1).ShiftedLeft(3000)) / Ext::Of(BigInt(1).ShiftedLeft(2990))).ToDouble(), 1024.0);
}

TEST(CommonKind, WidensToAKindThatHoldsBoth) {
  using K = SampleKind;
  struct Case {
    K a, b, common;
  };
  // A signed and an unsigned kind need a wider signed one, and uint32 with int8 has none left but
  // float64. Float32 has 24 significant bits, enough for 16-bit integers but not for 32-bit ones.
  const Case cases[] = {
      {K::kUInt16, K::kUInt16, K::kUInt16},   {K::kUInt8, K::kUInt16, K::kUInt16},
      {K::kUInt8, K::kUInt32, K::kUInt32},    {K::kInt8, K::kInt32, K::kInt32},
      {K::kUInt16, K::kInt16, K::kInt32},     {K::kUInt8, K::kInt8, K::kInt16},
      {K::kUInt8, K::kInt16, K::kInt16},      {K::kUInt16, K::kInt32, K::kInt32},
      {K::kUInt32, K::kInt8, K::kFloat64},    {K::kUInt16, K::kFloat32, K::kFloat32},
      {K::kInt16, K::kFloat32, K::kFloat32},  {K::kInt32, K::kFloat32, K::kFloat64},
      {K::kUInt32, K::kFloat32, K::kFloat64}, {K::kFloat32, K::kFloat64, K::kFloat64},
      {K::kUInt8, K::kFloat64, K::kFloat64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommonKind(c.a, c.b), c.common) << KindName(c.a) << " " << KindName(c.b);
    // The table lists a mixed pair in one order only, so the swapped call checks symmetry.
    EXPECT_EQ(CommonKind(c.b, c.a), c.common) << KindName(c.b) << " " << KindName(c.a);
  }
}

// Every pair of kinds: the common kind holds the extremes of both (and
// float32's smallest step).
TEST(CommonKind, HoldsEveryValueOfBoth) {
  using K = SampleKind;
  const K kinds[] = {K::kUInt8, K::kUInt16, K::kUInt32, K::kInt8, K::kInt16, K::kInt32, K::kFloat32, K::kFloat64};
  // Besides the limits, the lists hold values that need full precision: 4294967293 is odd and
  // takes 32 bits, so float32 cannot represent it.
  auto extremes = [](K k) -> std::vector<double> {
    switch (k) {
      case K::kUInt8: return {0, 255, 254};
      case K::kUInt16: return {0, 65535, 65533};
      case K::kUInt32: return {0, 4294967295.0, 4294967293.0};
      case K::kInt8: return {-128, 127, -127};
      case K::kInt16: return {-32768, 32767, -32767};
      case K::kInt32: return {-2147483648.0, 2147483647.0, -2147483647.0};
      case K::kFloat32:
        return {3.4028234663852886e38, -3.4028234663852886e38, std::ldexp(1.0, -149), 1.0 + std::ldexp(1.0, -23)};
      case K::kFloat64: return {1.7976931348623157e308, std::ldexp(1.0, -1074), 1.0 + std::ldexp(1.0, -52)};
    }
    return {};
  };
  // Integer kinds need a whole number within range. Float32 is tested by a round trip: 4294967295
  // comes back as 4294967296 and fails.
  auto holds = [](K k, double v) {
    switch (k) {
      case K::kUInt8: return v == std::floor(v) && v >= 0 && v <= 255;
      case K::kUInt16: return v == std::floor(v) && v >= 0 && v <= 65535;
      case K::kUInt32: return v == std::floor(v) && v >= 0 && v <= 4294967295.0;
      case K::kInt8: return v == std::floor(v) && v >= -128 && v <= 127;
      case K::kInt16: return v == std::floor(v) && v >= -32768 && v <= 32767;
      case K::kInt32: return v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0;
      case K::kFloat32: return static_cast<double>(static_cast<float>(v)) == v;
      // The value is already a double, so nothing can be lost.
      case K::kFloat64: return true;
    }
    return false;
  };
  // Runs over ordered pairs, a kind with itself included, so both argument orders are covered.
  for (K a : kinds) {
    for (K b : kinds) {
      const K c = CommonKind(a, b);
      for (double v : extremes(a)) EXPECT_TRUE(holds(c, v)) << KindName(a) << "+" << KindName(b) << " " << v;
      for (double v : extremes(b)) EXPECT_TRUE(holds(c, v)) << KindName(a) << "+" << KindName(b) << " " << v;
    }
  }
}

}  // namespace
}  // namespace qs
