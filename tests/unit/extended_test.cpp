// SoftExtended against the x87 unit (where long double is the 80-bit
// format) over millions of random and edge operands, and against a table of
// edge cases whose results were taken from the x87 unit, which runs
// everywhere.
#include "extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace qs;

namespace {

constexpr bool kX87 = LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384;

struct Bits {
  uint16_t sign_exponent;
  uint64_t significand;
  friend bool operator==(const Bits&, const Bits&) = default;
};

Bits BitsOf(SoftExtended e) { return {e.SignExponent(), e.Significand()}; }

// The encoding of a long double in the x87 format (little-endian: the
// significand, then sign and exponent).
Bits BitsOf(long double e) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &e, sizeof e);
  Bits b{};
  std::memcpy(&b.significand, bytes, 8);
  std::memcpy(&b.sign_exponent, bytes + 8, 2);
  return b;
}

long double Hardware(SoftExtended e) {
  unsigned char bytes[sizeof(long double)] = {};
  const uint64_t significand = e.Significand();
  const uint16_t sign_exponent = e.SignExponent();
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
  long double h = 0;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}

bool IsNaNBits(Bits b) { return (b.sign_exponent & 0x7fff) == 0x7fff && b.significand != (uint64_t{1} << 63); }

// Equal encodings, or both NaN (payloads are not kept to the bit).
bool SameResult(Bits soft, Bits hard) { return soft == hard || (IsNaNBits(soft) && IsNaNBits(hard)); }

std::string Show(Bits x) {
  char text[48];
  std::snprintf(text, sizeof text, "%04x:%016llx", x.sign_exponent, static_cast<unsigned long long>(x.significand));
  return text;
}

::testing::AssertionResult Same(const char* what, SoftExtended a, SoftExtended b, SoftExtended soft, long double hard) {
  if (SameResult(BitsOf(soft), BitsOf(hard))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " of " << Show(BitsOf(a)) << " and " << Show(BitsOf(b)) << ": soft "
                                       << Show(BitsOf(soft)) << ", x87 " << Show(BitsOf(hard));
}

// Edge cases with their results as the x87 unit gives them (sign and
// exponent, significand): ties, cancellation, overflow, gradual underflow,
// signed zeros, infinities and NaN, and the steps of the binning rule.
struct GoldenCase {
  char op;
  uint16_t a_sign_exponent;
  uint64_t a_significand;
  uint16_t b_sign_exponent;
  uint64_t b_significand;
  uint16_t sign_exponent;
  uint64_t significand;
};

const GoldenCase kGolden[] = {
    // 65535 - (-32767 * 2^-51): 65535 + 2^-36
    {'-', 0x400e, 0xffff000000000000u, 0xbfda, 0xfffe000000000000u, 0x400e, 0xffff000000001000u},
    // (65535 + 2^-36) / (1 + 2^-52): rounds to 65535 itself
    {'/', 0x400e, 0xffff000000001000u, 0x3fff, 0x8000000000000800u, 0x400e, 0xffff000000000000u},
    // 11 / 1.1: below 10
    {'/', 0x4002, 0xb000000000000000u, 0x3fff, 0x8cccccccccccd000u, 0x4002, 0x9ffffffffffffc5du},
    // 1 + half an ulp: tie to even, down
    {'+', 0x3fff, 0x8000000000000000u, 0x3fbf, 0x8000000000000000u, 0x3fff, 0x8000000000000000u},
    // 1 + 1 ulp + half an ulp: tie to even, up
    {'+', 0x3fff, 0x8000000000000001u, 0x3fbf, 0x8000000000000000u, 0x3fff, 0x8000000000000002u},
    // 1 + just over half an ulp: up
    {'+', 0x3fff, 0x8000000000000000u, 0x3fbf, 0x8000000000000080u, 0x3fff, 0x8000000000000001u},
    // 1 - a quarter ulp of 1: back to 1
    {'-', 0x3fff, 0x8000000000000000u, 0x3fbd, 0x8000000000000000u, 0x3fff, 0x8000000000000000u},
    // -1 - -(1 - 2^-64): total cancellation
    {'-', 0xbfff, 0x8000000000000000u, 0xbffe, 0xffffffffffffffffu, 0xbfbf, 0x8000000000000000u},
    // (2^32 + 1)^2: 65 bits, a tie, to even
    {'*', 0x401f, 0x8000000080000000u, 0x401f, 0x8000000080000000u, 0x403f, 0x8000000100000000u},
    // (2^63 + 1) * 3: halfway, to even
    {'*', 0x403e, 0x8000000000000001u, 0x4000, 0xc000000000000000u, 0x403f, 0xc000000000000002u},
    // (2^63 + 3) * 3: halfway, to even (up)
    {'*', 0x403e, 0x8000000000000003u, 0x4000, 0xc000000000000000u, 0x403f, 0xc000000000000004u},
    // 1 / 3
    {'/', 0x3fff, 0x8000000000000000u, 0x4000, 0xc000000000000000u, 0x3ffd, 0xaaaaaaaaaaaaaaabu},
    // 2 / 3
    {'/', 0x4000, 0x8000000000000000u, 0x4000, 0xc000000000000000u, 0x3ffe, 0xaaaaaaaaaaaaaaabu},
    // largest / smallest denormal: overflow
    {'/', 0x7ffe, 0xffffffffffffffffu, 0x0000, 0x0000000000000001u, 0x7fff, 0x8000000000000000u},
    // largest + largest: overflow
    {'+', 0x7ffe, 0xffffffffffffffffu, 0x7ffe, 0xffffffffffffffffu, 0x7fff, 0x8000000000000000u},
    // largest * 1 + ulp: overflow
    {'*', 0x7ffe, 0xffffffffffffffffu, 0x3fff, 0x8000000000000001u, 0x7fff, 0x8000000000000000u},
    // -largest * 2: overflow to -inf
    {'*', 0xfffe, 0xffffffffffffffffu, 0x4000, 0x8000000000000000u, 0xffff, 0x8000000000000000u},
    // smallest normal / 2: a denormal
    {'/', 0x0001, 0x8000000000000000u, 0x4000, 0x8000000000000000u, 0x0000, 0x4000000000000000u},
    // smallest denormal / 2: tie to zero
    {'/', 0x0000, 0x0000000000000001u, 0x4000, 0x8000000000000000u, 0x0000, 0x0000000000000000u},
    // smallest denormal * 0.75: up to itself
    {'*', 0x0000, 0x0000000000000001u, 0x3ffe, 0xc000000000000000u, 0x0000, 0x0000000000000001u},
    // 3 * smallest denormal / 2: tie, up to 2
    {'*', 0x0000, 0x0000000000000003u, 0x3ffe, 0x8000000000000000u, 0x0000, 0x0000000000000002u},
    // largest denormal + smallest: normal
    {'+', 0x0000, 0x7fffffffffffffffu, 0x0000, 0x0000000000000001u, 0x0001, 0x8000000000000000u},
    // smallest normal * (1 - 2^-64): rounds up to normal
    {'*', 0x0001, 0x8000000000000000u, 0x3ffe, 0xffffffffffffffffu, 0x0001, 0x8000000000000000u},
    // smallest normal - smallest denormal
    {'-', 0x0001, 0x8000000000000000u, 0x0000, 0x0000000000000001u, 0x0000, 0x7fffffffffffffffu},
    // double denormals squared: exact here
    {'*', 0x3bcd, 0x8000000000000000u, 0x3bcd, 0x8000000000000000u, 0x379b, 0x8000000000000000u},
    // denormal * 2^16000
    {'*', 0x0000, 0x0000000000003039u, 0x7e7f, 0x8000000000000000u, 0x3e4f, 0xc0e4000000000000u},
    // tiny product, exact denormal
    {'*', 0x20bf, 0x8000000000000000u, 0x1f2f, 0x8000000000000000u, 0x0000, 0x0000200000000000u},
    // inf - inf
    {'-', 0x7fff, 0x8000000000000000u, 0x7fff, 0x8000000000000000u, 0xffff, 0xc000000000000000u},
    // inf + inf
    {'+', 0x7fff, 0x8000000000000000u, 0x7fff, 0x8000000000000000u, 0x7fff, 0x8000000000000000u},
    // 0 * inf
    {'*', 0x0000, 0x0000000000000000u, 0x7fff, 0x8000000000000000u, 0xffff, 0xc000000000000000u},
    // 0 / 0
    {'/', 0x0000, 0x0000000000000000u, 0x0000, 0x0000000000000000u, 0xffff, 0xc000000000000000u},
    // inf / inf
    {'/', 0x7fff, 0x8000000000000000u, 0xffff, 0x8000000000000000u, 0xffff, 0xc000000000000000u},
    // 1 / 0
    {'/', 0x3fff, 0x8000000000000000u, 0x0000, 0x0000000000000000u, 0x7fff, 0x8000000000000000u},
    // 1 / -0
    {'/', 0x3fff, 0x8000000000000000u, 0x8000, 0x0000000000000000u, 0xffff, 0x8000000000000000u},
    // -1 / inf
    {'/', 0xbfff, 0x8000000000000000u, 0x7fff, 0x8000000000000000u, 0x8000, 0x0000000000000000u},
    // nan + 1
    {'+', 0x7fff, 0xc000000000000000u, 0x3fff, 0x8000000000000000u, 0x7fff, 0xc000000000000000u},
    // -0 + -0
    {'+', 0x8000, 0x0000000000000000u, 0x8000, 0x0000000000000000u, 0x8000, 0x0000000000000000u},
    // -0 + 0
    {'+', 0x8000, 0x0000000000000000u, 0x0000, 0x0000000000000000u, 0x0000, 0x0000000000000000u},
    // -0 - 0
    {'-', 0x8000, 0x0000000000000000u, 0x0000, 0x0000000000000000u, 0x8000, 0x0000000000000000u},
    // 1 - 1
    {'-', 0x3fff, 0x8000000000000000u, 0x3fff, 0x8000000000000000u, 0x0000, 0x0000000000000000u},
    // -0 * 5
    {'*', 0x8000, 0x0000000000000000u, 0x4001, 0xa000000000000000u, 0x8000, 0x0000000000000000u},
    // -5 / inf
    {'/', 0xc001, 0xa000000000000000u, 0x7fff, 0x8000000000000000u, 0x8000, 0x0000000000000000u},
    // -1.7 squared
    {'*', 0xbfff, 0xd999999999999800u, 0xbfff, 0xd999999999999800u, 0x4000, 0xb8f5c28f5c28f30au},
    // -0.3 squared
    {'*', 0xbffd, 0x9999999999999800u, 0xbffd, 0x9999999999999800u, 0x3ffb, 0xb851eb851eb84e14u},
    // 0 - 1.7
    {'-', 0x0000, 0x0000000000000000u, 0x3fff, 0xd999999999999800u, 0xbfff, 0xd999999999999800u},
    // -1.5 + 0.5
    {'+', 0xbfff, 0xc000000000000000u, 0x3ffe, 0x8000000000000000u, 0xbfff, 0x8000000000000000u},
    // -(1 - 2^-53) + 0.5
    {'+', 0xbffe, 0xfffffffffffff800u, 0x3ffe, 0x8000000000000000u, 0xbffd, 0xfffffffffffff000u},
    // 2^63 - 0.5
    {'-', 0x403e, 0x8000000000000000u, 0x3ffe, 0x8000000000000000u, 0x403d, 0xffffffffffffffffu},
    // 2^53 + 1: exact here, not in double
    {'+', 0x4034, 0x8000000000000000u, 0x3fff, 0x8000000000000000u, 0x4034, 0x8000000000000400u},
    // 65535.5 - 0x1p-40
    {'-', 0x400e, 0xffff800000000000u, 0x3fd7, 0x8000000000000000u, 0x400e, 0xffff7fffffffff00u},
};

template <typename T>
T Apply(char op, T a, T b) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return a / b;
  }
}

TEST(SoftExtended, GoldenEdgeCases) {
  for (const GoldenCase& c : kGolden) {
    const SoftExtended a = SoftExtended::FromBits(c.a_sign_exponent, c.a_significand);
    const SoftExtended b = SoftExtended::FromBits(c.b_sign_exponent, c.b_significand);
    const Bits want{c.sign_exponent, c.significand};
    const Bits soft = BitsOf(Apply(c.op, a, b));
    EXPECT_TRUE(SameResult(soft, want)) << Show(BitsOf(a)) << " " << c.op << " " << Show(BitsOf(b)) << ": "
                                        << Show(soft) << ", want " << Show(want);
    if (kX87) {
      EXPECT_TRUE(SameResult(BitsOf(Apply(c.op, Hardware(a), Hardware(b))), want)) << "x87 on row " << Show(want);
    }
  }
}

// A sample of 65535, base -32767 * 2^-51 and step 1 + 2^-52: the
// difference is 65535 + 2^-36 and the quotient rounds to 65535 (with a
// 113-bit significand it falls just below).
TEST(SoftExtended, BinDecidedAtTheLastBit) {
  const SoftExtended q = (SoftExtended(65535) - SoftExtended(-32767 * 0x1p-51)) / SoftExtended(1 + 0x1p-52);
  EXPECT_TRUE(q < SoftExtended(65536));
  EXPECT_EQ(static_cast<int64_t>(q), 65535);
  EXPECT_EQ(static_cast<int64_t>((SoftExtended(11) - SoftExtended(0.0)) / SoftExtended(1.1)), 9);
}

TEST(SoftExtended, TruncationAndRangeEnds) {
  const struct {
    SoftExtended value;
    int64_t truncated;
  } cases[] = {
      {SoftExtended(-0.9999), 0},
      {SoftExtended(65535.99), 65535},
      {SoftExtended(-2.5), -2},
      {SoftExtended(-0.0), 0},
      {SoftExtended::FromBits(0x403d, ~uint64_t{0}), INT64_MAX},  // 2^63 - 1/2
      {SoftExtended(INT64_MIN), INT64_MIN},
      {SoftExtended(0x1p63), INT64_MIN},  // beyond the range: the integer indefinite
      {SoftExtended(-0x1p70), INT64_MIN},
      {SoftExtended(std::numeric_limits<double>::infinity()), INT64_MIN},
      {SoftExtended(std::numeric_limits<double>::quiet_NaN()), INT64_MIN},
      {SoftExtended::FromBits(0, 1), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<int64_t>(c.value), c.truncated) << Show(BitsOf(c.value));
}

TEST(SoftExtended, ComparisonsTreatNaNAsUnorderedAndZerosAsEqual) {
  const SoftExtended nan(std::numeric_limits<double>::quiet_NaN()), one(1);
  EXPECT_FALSE(nan < one || nan <= one || nan > one || nan >= one || nan == nan);
  EXPECT_TRUE(nan != nan);
  EXPECT_TRUE(IsNaN(nan) && !IsNaN(one));
  EXPECT_TRUE(SoftExtended(-0.0) == SoftExtended(0) && !(SoftExtended(-0.0) < SoftExtended(0)));
  EXPECT_TRUE(SoftExtended::FromBits(0, 1) > SoftExtended(0) && SoftExtended::FromBits(0x8000, 1) < SoftExtended(-0.0));
  EXPECT_TRUE(SoftExtended(-2) < SoftExtended(-1) && SoftExtended(-1) < SoftExtended(1) &&
              SoftExtended(1) <= SoftExtended(1));
  EXPECT_TRUE(SoftExtended::FromBits(0, ~uint64_t{0} >> 1) < SoftExtended::FromBits(1, uint64_t{1} << 63));
}

constexpr uint64_t kLead = uint64_t{1} << 63;

SoftExtended Make(bool negative, int field, uint64_t significand) {
  return SoftExtended::FromBits(static_cast<uint16_t>((negative ? 0x8000 : 0) | field), significand);
}

// Random operands of many kinds: random doubles, random valid encodings over
// the whole range, values near powers of two and near the ends of the range,
// short significands (exact sums and halfway products), specials, and
// operands placed a chosen distance below another (halfway and sticky sums).
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}

  SoftExtended Next() {
    const uint64_t r = rng_();
    const bool negative = (r & 1) != 0;
    switch ((r >> 1) % 8) {
      case 0:
      case 1: return SoftExtended(std::bit_cast<double>(rng_()));
      case 2: {
        const int field = static_cast<int>(rng_() % 0x7fff);
        const uint64_t significand = rng_();
        return Make(negative, field, field == 0 ? significand >> 1 : significand | kLead);
      }
      case 3: {  // a power of two plus or minus a few units in the last place
        const int field = NearbyField();
        const uint64_t delta = rng_() % 4;
        return (r >> 8) & 1 ? Make(negative, field, kLead + delta) : Make(negative, field, ~uint64_t{0} - delta);
      }
      case 4: {  // few significant bits
        const int bits = 1 + static_cast<int>(rng_() % 34);
        const uint64_t top = (rng_() | 1) << (64 - bits);
        return Make(negative, NearbyField(), top | kLead);
      }
      case 5: {  // at the ends of the range, denormals included
        const uint64_t pick = rng_();
        const int spread = static_cast<int>((pick >> 1) % 80);
        const int field = (pick & 1) ? spread : 0x7ffe - spread;
        const uint64_t significand = rng_();
        return Make(negative, field, field == 0 ? significand >> (1 + rng_() % 63) : significand | kLead);
      }
      case 6: return Special(rng_());
      default: return SoftExtended(static_cast<int64_t>(rng_() >> (rng_() % 64)) * (negative ? -1 : 1));
    }
  }

  // An operand whose exponent lies 0 to 70 below a's, a few significant bits
  // at its top or bottom: the sum lands on or next to a rounding boundary.
  SoftExtended Below(SoftExtended a) {
    const int field = (a.SignExponent() & 0x7fff) - static_cast<int>(rng_() % 71);
    if (field <= 0 || field >= 0x7fff) return Next();
    const uint64_t r = rng_();
    const uint64_t significand = (r & 1) ? kLead | ((r >> 1) & 3) : kLead | ((r >> 1) & 3) << 61;
    return Make((r >> 8) & 1, field, significand);
  }

  static SoftExtended Special(uint64_t r) {
    const SoftExtended specials[] = {
        Make(false, 0, 0),
        Make(false, 0x7fff, kLead),
        Make(false, 0x7fff, 0xc000000000000000u),
        Make(false, 0x7ffe, ~0ull),
        Make(false, 1, kLead),
        Make(false, 0, 1),
        Make(false, 0, kLead - 1),
        SoftExtended(1),
        SoftExtended(0.5),
        SoftExtended(DBL_MAX),
        SoftExtended(DBL_TRUE_MIN),
        SoftExtended(INT64_MIN),
    };
    const SoftExtended s = specials[(r >> 1) % std::size(specials)];
    return (r & 1) ? -s : s;
  }

 private:
  int NearbyField() { return 0x3fff - 200 + static_cast<int>(rng_() % 400); }

  std::mt19937_64 rng_;
};

// Every operation on a against b, soft and x87.
void CheckAllOperations(SoftExtended a, SoftExtended b, int* failures) {
  const long double x = Hardware(a), y = Hardware(b);
  const struct {
    const char* name;
    SoftExtended soft;
    long double hard;
  } results[] = {
      {"sum", a + b, x + y}, {"difference", a - b, x - y}, {"product", a * b, x * y}, {"quotient", a / b, x / y}};
  for (const auto& r : results) {
    const auto same = Same(r.name, a, b, r.soft, r.hard);
    if (!same && ++*failures < 20) ADD_FAILURE() << same.message();
  }
  const bool compare_soft[] = {a<b, a <= b, a> b, a >= b, a == b, a != b};
  const bool compare_hard[] = {x<y, x <= y, x> y, x >= y, x == y, x != y};
  for (size_t k = 0; k < std::size(compare_soft); ++k) {
    if (compare_soft[k] != compare_hard[k] && ++*failures < 20) {
      ADD_FAILURE() << "comparison " << k << " of " << Show(BitsOf(a)) << " and " << Show(BitsOf(b)) << ": soft "
                    << compare_soft[k];
    }
  }
}

TEST(SoftExtendedVsX87, ArithmeticAndComparisonsOnRandomOperands) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands operands(20261216);
  int failures = 0;
  for (int i = 0; i < 600000; ++i) {
    const SoftExtended a = operands.Next();
    CheckAllOperations(a, operands.Next(), &failures);
    const SoftExtended b = operands.Below(a);
    CheckAllOperations(a, b, &failures);
    CheckAllOperations(b, a, &failures);
  }
  EXPECT_EQ(failures, 0);
}

TEST(SoftExtendedVsX87, ConversionsAreExact) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(7);
  int failures = 0;
  auto check = [&](SoftExtended soft, long double hard) {
    if (!SameResult(BitsOf(soft), BitsOf(hard)) && ++failures < 20)
      ADD_FAILURE() << Same("conversion", soft, soft, soft, hard).message();
  };
  const double edges[] = {0.0,
                          -0.0,
                          DBL_MIN,
                          DBL_TRUE_MIN,
                          -DBL_TRUE_MIN,
                          DBL_MAX,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          1.1,
                          -0.3};
  for (double d : edges) check(SoftExtended(d), static_cast<long double>(d));
  for (int i = 0; i < 1000000; ++i) {
    const uint64_t r = rng();
    const double d = std::bit_cast<double>(r);
    check(SoftExtended(d), static_cast<long double>(d));
    const int64_t s = static_cast<int64_t>(r) >> (r % 64);
    check(SoftExtended(s), static_cast<long double>(s));
    check(SoftExtended(r >> (r % 64)), static_cast<long double>(r >> (r % 64)));
  }
  for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{0}, int64_t{-1}}) check(SoftExtended(v), static_cast<long double>(v));
  check(SoftExtended(UINT64_MAX), static_cast<long double>(UINT64_MAX));
  check(SoftExtended(uint16_t{65535}), 65535.0L);
  check(SoftExtended(int32_t{-7}), -7.0L);
  EXPECT_EQ(failures, 0);
}

TEST(SoftExtendedVsX87, TruncationTowardZero) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands operands(99);
  int failures = 0;
  for (int i = 0; i < 1000000; ++i) {
    const SoftExtended a = operands.Next();
    const long double x = Hardware(a);
    if (!(x > -0x1p63L && x < 0x1p63L)) continue;  // beyond int64: undefined in C++, checked below
    if (static_cast<int64_t>(a) != static_cast<int64_t>(x) && ++failures < 20) {
      ADD_FAILURE() << Same("truncation", a, a, a, x).message() << ": " << static_cast<int64_t>(a);
    }
  }
  EXPECT_EQ(failures, 0);
}

// A double a few units in the last place from d.
double Nudged(double d, int64_t ulps) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(d) + static_cast<uint64_t>(ulps));
}

// The binning rule: (v - base) / step, compared with the bin count and
// truncated, for every sample value on axes of many kinds.
TEST(SoftExtendedVsX87, BinningShape) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(3);
  int failures = 0;
  for (size_t axis = 0; axis < 24; ++axis) {
    const uint64_t r = rng();
    const double bases[] = {0.0, -32767 * 0x1p-51, std::bit_cast<double>(rng()),
                            Nudged(static_cast<double>(r % 1000), static_cast<int64_t>(r % 7) - 3),
                            -static_cast<double>(r % 100000) / 7};
    const double steps[] = {1.1, Nudged(1.0, static_cast<int64_t>(r % 5)),
                            1 + static_cast<double>(rng() % 100000) / 997,
                            Nudged(static_cast<double>(1 + r % 300), static_cast<int64_t>(r % 3) - 1), 0x1p+300};
    const double base = bases[axis % std::size(bases)];
    const double step = steps[(axis / 5 + r) % std::size(steps)];
    const int32_t pels = static_cast<int32_t>(1 + rng() % 70000);
    for (uint32_t v = 0; v < 65536; ++v) {
      const SoftExtended d = SoftExtended(v) - SoftExtended(base);
      const SoftExtended q = d / SoftExtended(step);
      const long double hd = static_cast<long double>(v) - static_cast<long double>(base);
      const long double hq = hd / static_cast<long double>(step);
      const bool in = d >= SoftExtended(0) && q < SoftExtended(pels);
      const bool hard_in = hd >= 0 && hq < static_cast<long double>(pels);
      const bool same = SameResult(BitsOf(q), BitsOf(hq)) && in == hard_in &&
                        (!in || static_cast<int64_t>(q) == static_cast<int64_t>(hq));
      if (!same && ++failures < 20)
        ADD_FAILURE() << Same("bin quotient", SoftExtended(v), SoftExtended(base), q, hq).message();
    }
  }
  EXPECT_EQ(failures, 0);
}

// The seed distance (i - x)^2 + (r - y)^2 for pixels near seeds, and the
// comparison of two distances.
TEST(SoftExtendedVsX87, SeedDistanceShape) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(5);
  int failures = 0;
  auto distance = [](auto i, auto r, auto x, auto y) { return (i - x) * (i - x) + (r - y) * (r - y); };
  SoftExtended previous;
  long double previous_hard = 0;
  for (int k = 0; k < 1000000; ++k) {
    const int64_t i = static_cast<int64_t>(rng() % 65536), r = static_cast<int64_t>(rng() % 65536);
    const uint64_t kind = rng();
    double x, y;
    if (kind % 3 == 0) {  // a seed near the pixel, at a random sub-pixel offset
      x = static_cast<double>(i) + std::bit_cast<double>((rng() >> 12) | 0x3ff0000000000000u) - 1.5;
      y = static_cast<double>(r) - std::bit_cast<double>((rng() >> 12) | 0x3ff0000000000000u) * 8;
    } else if (kind % 3 == 1) {  // a few ulps from a half or a tenth
      x = Nudged(static_cast<double>(i) + 0.5 * static_cast<double>(kind % 7), static_cast<int64_t>(kind % 9) - 4);
      y = Nudged(static_cast<double>(r) / 10 + 0.3, static_cast<int64_t>(kind % 5) - 2);
    } else {  // anywhere, at any size
      x = std::bit_cast<double>(rng());
      y = Nudged(x, static_cast<int64_t>(kind % 5) - 2);
    }
    const SoftExtended soft = distance(SoftExtended(i), SoftExtended(r), SoftExtended(x), SoftExtended(y));
    const long double hard = distance(static_cast<long double>(i), static_cast<long double>(r),
                                      static_cast<long double>(x), static_cast<long double>(y));
    bool same = SameResult(BitsOf(soft), BitsOf(hard)) && (soft < previous) == (hard < previous_hard);
    if (!same && ++failures < 20)
      ADD_FAILURE() << Same("distance", SoftExtended(x), SoftExtended(y), soft, hard).message();
    previous = soft;
    previous_hard = hard;
  }
  EXPECT_EQ(failures, 0);
}

// The boundary point's x + 0.5, its range test and its truncation.
TEST(SoftExtendedVsX87, BoundaryShape) {
  if (!kX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(11);
  int failures = 0;
  for (int k = 0; k < 1000000; ++k) {
    const uint64_t r = rng();
    const double centres[] = {
        -1.0,   -0.5,   0.0,    static_cast<double>(r % 70000) + 0.5, static_cast<double>(r % 70000) - 0.5,
        0x1p52, 0x1p53, 0x1p62, std::bit_cast<double>(rng())};
    const double x = Nudged(centres[r % std::size(centres)], static_cast<int64_t>((r >> 8) % 17) - 8);
    const SoftExtended soft = SoftExtended(x) + SoftExtended(0.5);
    const long double hard = static_cast<long double>(x) + 0.5L;
    const bool in = soft > SoftExtended(-1) && soft < SoftExtended(65536);
    const bool hard_in = hard > -1.0L && hard < 65536.0L;
    const bool same = SameResult(BitsOf(soft), BitsOf(hard)) && in == hard_in &&
                      (!in || static_cast<int64_t>(soft) == static_cast<int64_t>(hard));
    if (!same && ++failures < 20)
      ADD_FAILURE() << Same("boundary", SoftExtended(x), SoftExtended(0.5), soft, hard).message();
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
