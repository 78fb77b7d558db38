// The block kernels of real values against the rule itself, value by value,
// and the SSE2 loop against the plain one, on the values where a double
// decision could go wrong: bin edges and their neighbours, not a number,
// infinities, negative zero, the extremes of the format, and axes whose
// step is huge or beyond the double range.
#include "real_bins.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace qs;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Axis kAxes[] = {
    {0, 1.1, 100},
    {0, 1, 65536},
    {-3.7, 257.3, 256},
    {0.5, 1, 3},
    {-0.0, 1, 10},
    {-32767 * 0x1p-51, 1 + 0x1p-52, 65536},
    {-32767 * 0x1p-51, 100.00000000000003, 600},
    {-1e300, 1, 2147483647},
    {0, 1e300, 1},
    {0, 0x1p1000, 7},
    {-DBL_MAX, DBL_MAX, 3},  // the difference overflows the double range
    {0, kInf, 10},           // no reciprocal: every value by the rule
    {kNaN, 1, 10},           // no value is at least the base
    {-kInf, 1, 10},          // every difference is infinite
    {1e15, 1.0000000000000002, 2147483647},
    {-2147483648.0, 3.0000000000000004, 2147483647},
};

// Each axis's edges base + k * step, a few ulps either side, and values
// that every axis meets.
std::vector<double> EdgeValues(const Axis& axis) {
  std::vector<double> values = {0.0,     -0.0,         kNaN,      -kNaN,      kInf,      -kInf,     DBL_MAX, -DBL_MAX,
                                DBL_MIN, -DBL_MIN,     0x1p-1074, -0x1p-1074, 1,         65535,     0x1p31,  0x1p53,
                                -0x1p31, 4294967295.0, 1e300,     -1e300,     axis.base, -axis.base};
  const int64_t ks[] = {0, 1, 2, 3, 9, 10, 11, 99, 100, 101, 255, 256, 599, 600, 65535, 65536, 2147483646, 2147483647};
  for (const int64_t k : ks) {
    // The edge rounded twice and once.
    for (const double edge :
         {axis.base + static_cast<double>(k) * axis.step, std::fma(static_cast<double>(k), axis.step, axis.base)}) {
      double below = edge, above = edge;
      values.push_back(edge);
      for (int ulp = 0; ulp < 3; ++ulp) {
        below = std::nextafter(below, -kInf);
        above = std::nextafter(above, kInf);
        values.push_back(below);
        values.push_back(above);
      }
    }
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> spread(-1e6, 1e6);
  for (int i = 0; i < 200; ++i) values.push_back(spread(random));
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<double>(static_cast<int32_t>(random())));
  return values;
}

int32_t Rule(double v, const Axis& axis) {
  return static_cast<int32_t>(ExtendedBin(v, axis.base, axis.step, axis.pels));
}

TEST(RealBins, EveryKernelGivesTheRulesBin) {
  for (const Axis& axis : kAxes) {
    const RealAxis real(axis);
    const std::vector<double> values = EdgeValues(axis);
    std::vector<int32_t> plain(values.size());
    RealBinsPlain(real, values.data(), values.size(), plain.data());
    std::vector<int32_t> chosen(values.size());
    RealBins(real, values.data(), values.size(), chosen.data());
    for (size_t i = 0; i < values.size(); ++i) {
      const int32_t rule = Rule(values[i], axis);
      ASSERT_EQ(real.Bin(values[i]), rule) << "axis " << axis.base << " " << axis.step << " value " << values[i];
      ASSERT_EQ(plain[i], rule) << "axis " << axis.base << " " << axis.step << " value " << values[i];
      ASSERT_EQ(chosen[i], rule) << "axis " << axis.base << " " << axis.step << " value " << values[i];
    }
  }
}

#if QS_SSE2_BINS
// The pairs start at every offset and blocks of every length up to a few
// pairs end the SSE2 loop with a value left for the plain one or not, and an
// undecided value in a pair or in the tail.
TEST(RealBins, Sse2MatchesThePlainLoopAtEveryOffsetAndLength) {
  for (const Axis& axis : kAxes) {
    const RealAxis real(axis);
    const std::vector<double> values = EdgeValues(axis);
    for (size_t start = 0; start < 4; ++start) {
      for (size_t n = 0; n <= 9 && start + n <= values.size(); ++n) {
        std::vector<int32_t> plain(n + 1, 12345), sse2(n + 1, 12345);
        for (size_t at = start; at + n <= values.size(); at += 5) {
          RealBinsPlain(real, values.data() + at, n, plain.data());
          RealBinsSse2(real, values.data() + at, n, sse2.data());
          ASSERT_EQ(plain, sse2) << "axis " << axis.base << " " << axis.step << " at " << at << " n " << n;
        }
      }
    }
  }
}
#endif

}  // namespace
