#include "bin_index.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace qs;

namespace {

struct BinCase {
  double base, step;
  int32_t pels;
  uint16_t value;
  int32_t bin;
};

// Golden bins, including those where a double quotient would decide
// differently (step 1.1 is slightly above 1.1 as a double).
const BinCase kCases[] = {
    {0, 1.1, 100, 10, 9},
    {0, 1.1, 100, 11, 9},
    {0, 1.1, 100, 12, 10},
    {0, 1.1, 100, 22, 19},
    {0, 1.1, 100, 44, 39},
    {0, 1.1, 100, 77, 69},
    {0, 1.1, 100, 88, 79},
    {0, 2, 4, 0, 0},
    {0, 2, 4, 1, 0},
    {0, 2, 4, 6, 3},
    {0, 2, 4, 7, 3},
    {0, 2, 4, 8, kNoBin},
    {5, 1, 10, 4, kNoBin},
    {5, 1, 10, 5, 0},
    {-10, 2, 10, 0, 5},
    {-1e300, 1, 2147483647, 0, kNoBin},
    {-1e300, 1, 2147483647, 65535, kNoBin},
    {0, 1, 65536, 65535, 65535},
    {0.5, 1, 3, 0, kNoBin},
    {0.5, 1, 3, 3, 2},
    {0.5, 1, 3, 4, kNoBin},
    {0, 1e300, 1, 65535, 0},
    // The difference rounds to 65535 + 2^-36 and the quotient stays in the
    // last bin; a 113-bit significand would put it in bin 65534.
    {-32767 * 0x1p-51, 1 + 0x1p-52, 65536, 65535, 65535},
};

TEST(BinIndex, GoldenTable) {
  for (const BinCase& c : kCases) {
    EXPECT_EQ(BinIndex(c.value, Axis{c.base, c.step, c.pels}), c.bin)
        << "base " << c.base << " step " << c.step << " pels " << c.pels << " value " << c.value;
  }
}

TEST(BinIndex, NotANumberGivesNoBin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(BinIndex(3, Axis{nan, 1, 10}), kNoBin);
  EXPECT_EQ(BinIndex(3, Axis{-inf, 1, 10}), kNoBin);
  EXPECT_EQ(BinIndex(3, Axis{0, inf, 10}), 0);
}

// The table, and the double-bound shortcut that decides most values where
// the extended format is emulated, agree with the rule on axes of every
// kind, at bin edges and away from them.
TEST(BinTable, AgreesWithTheRuleForEveryValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Axis> axes = {
      {-3.7, 1.1, 50000},
      {0, 1.1, 100},
      {-32767 * 0x1p-51, 1 + 0x1p-52, 65536},
      {-32767 * 0x1p-51, 100.00000000000003, 600},
      {0, 1, 65536},
      {0.5, 1, 3},
      {-10, 2, 10},
      {0, 3, 30000},
      {0.1, 0.30000000000000004, 7},
      {nan, 1, 10},
      {-inf, 1, 10},
      {0, inf, 10},
      {0, nan, 10},
      {0, 1e300, 1},
      {-1e300, 1, 2147483647},
      {0, 0.5, 100},
      {0, -1, 10},
      {0, DBL_TRUE_MIN, 10},
      {1e-310, 3, 100},
      {65535, 1, 1},
      {65534.999999999993, 1, 2},
      {-0.0, 1, 2147483647},
      {0, 65536, 1},
      {-65535, 1 + 0x1p-40, 131072},
  };
  std::mt19937_64 rng(41);
  for (int k = 0; k < 24; ++k) {
    const double base =
        static_cast<double>(static_cast<int64_t>(rng() % 4001) - 2000) * std::ldexp(1.0, -static_cast<int>(rng() % 60));
    const double step =
        k % 2 ? 1 + static_cast<double>(rng() % 16) * 0x1p-52 : 1 + static_cast<double>(rng() % 100000) / 1009;
    axes.push_back({base, step, static_cast<int32_t>(1 + rng() % 70000)});
  }
  for (const Axis& axis : axes) {
    const std::vector<int32_t> table = BinTable(axis);
    ASSERT_EQ(table.size(), 65536u);
    for (uint32_t v = 0; v < 65536; ++v) {
      const auto value = static_cast<uint16_t>(v);
      ASSERT_EQ(table[v], BinIndex(value, axis))
          << "value " << v << " base " << axis.base << " step " << axis.step << " pels " << axis.pels;
      ASSERT_EQ(BinIndexWithDoubleBound(value, axis), table[v])
          << "value " << v << " base " << axis.base << " step " << axis.step << " pels " << axis.pels;
    }
  }
}

}  // namespace
