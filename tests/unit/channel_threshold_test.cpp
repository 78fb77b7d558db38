/*
 * Checks how channel thresholds are parsed, written back as text and turned into cuts.
 * ParseChannelThreshold fills a ChannelThreshold, which FormText writes out again; FixedThreshold
 * takes such a form with a table of levels and gives the printed threshold and the least sample at
 * or over it. The expected results come from worked tables and from definitions restated in exact
 * integers: two inequalities for percentages, and an exhaustive search over splits, BruteOtsu, for
 * OtsuThreshold. The costes form is only parsed and written here; no cut is computed for it.
 */
#include "channel_threshold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using qs::ChannelThreshold;
using qs::LevelCount;
using qs::ThresholdForm;

// BruteOtsu squares and cross-multiplies: with at most 200,000 positions and values up to 200, the
// largest product is near 4 * 10^34, past 64 bits but within 128.
__extension__ typedef __int128 I128;

TEST(ChannelThreshold, ParsesEachForm) {
  struct Row {
    const char* text;
    ThresholdForm form;
    double value;
    uint64_t millionths;
  };
  // A percentage is held as whole millionths of a percent, so 15.5% is 15,500,000 and 100% is
  // 10^8; its value stays 0, just as a plain value leaves millionths at 0.
  const Row good[] = {
      {"costes", ThresholdForm::kCostes, 0, 0},          {"otsu", ThresholdForm::kOtsu, 0, 0},
      {"12.5", ThresholdForm::kValue, 12.5, 0},          {"-3", ThresholdForm::kValue, -3, 0},
      {"1e3", ThresholdForm::kValue, 1000, 0},           {"0%", ThresholdForm::kPercent, 0, 0},
      {"7%", ThresholdForm::kPercent, 0, 7'000'000},     {"100%", ThresholdForm::kPercent, 0, 100'000'000},
      {"15.5%", ThresholdForm::kPercent, 0, 15'500'000}, {"0.000001%", ThresholdForm::kPercent, 0, 1},
      {"007%", ThresholdForm::kPercent, 0, 7'000'000},   {"100.000000%", ThresholdForm::kPercent, 0, 100'000'000},
  };
  for (const Row& row : good) {
    ChannelThreshold t;
    ASSERT_TRUE(qs::ParseChannelThreshold(row.text, t)) << row.text;
    EXPECT_EQ(t.form, row.form) << row.text;
    EXPECT_EQ(t.value, row.value) << row.text;
    EXPECT_EQ(t.millionths, row.millionths) << row.text;
  }
  // A percentage needs digits on both sides of a point, at most six decimals and no sign, exponent
  // or space. Plain strtod would take "nan", "inf", "+1" and "0x10", so the parser has to refuse
  // them itself.
  for (const char* bad :
       {"",           "15 %", " 15%", "otsu2", "Otsu", "-5%", "150%", "100.000001%", "%",       ".5%", "5.%",
        "1.0000001%", "+5%",  "5%%",  "1e1%",  "nan",  "inf", "+1",   "1 ",          "costes,", "0x10"}) {
    ChannelThreshold t;
    EXPECT_FALSE(qs::ParseChannelThreshold(bad, t)) << bad;
  }
}

TEST(ChannelThreshold, FormsWrittenAsGiven) {
  // Trailing zeros of the fraction and leading zeros of the whole part are dropped. A plain number
  // has no form text and gives the empty string.
  for (auto [text, written] : {std::pair{"15%", "15%"},
                               {"15.250%", "15.25%"},
                               {"0.000001%", "0.000001%"},
                               {"100.0%", "100%"},
                               {"007%", "7%"},
                               {"otsu", "otsu"},
                               {"costes", "costes"},
                               {"2.5", ""}}) {
    ChannelThreshold t;
    ASSERT_TRUE(qs::ParseChannelThreshold(text, t)) << text;
    EXPECT_EQ(qs::FormText(t), written) << text;
  }
}

TEST(ChannelThreshold, PercentIsDecidedExactly) {
  // 7% of 100 is 7, so 7 is at or over it; 7% of 101 is 7.07, so 8 is the
  // least sample over it.
  struct Row {
    uint64_t millionths;
    uint16_t maximum;
    double printed;
    uint32_t least;
  };
  const Row rows[] = {{7'000'000, 100, 7, 7},
                      {7'000'000, 101, 7.07, 8},
                      {15'000'000, 65535, 9830.25, 9831},
                      {33'333'333, 3, 0.99999999, 1},
                      {100'000'000, 65535, 65535, 65535},
                      {0, 65535, 0, 0},
                      {1, 1, 1e-8, 1},
                      {10'000'000, 10, 1, 1},
                      {100'000, 10, 0.01, 1}};
  for (const Row& row : rows) {
    const ChannelThreshold form{ThresholdForm::kPercent, 0, row.millionths};
    const qs::ChannelCut cut = qs::FixedThreshold(form, {{row.maximum, 1}});
    EXPECT_EQ(cut.printed, row.printed) << row.millionths << " of " << row.maximum;
    EXPECT_EQ(cut.least, row.least) << row.millionths << " of " << row.maximum;
  }
  // Every maximum, against the definition: least 10^8 >= p M > (least - 1) 10^8.
  for (uint64_t p : {uint64_t{1}, uint64_t{7'000'000}, uint64_t{14'285'714}, uint64_t{99'999'999}}) {
    // Starting at 1 keeps p * m above zero, so least is at least 1 and least - 1 below cannot
    // wrap.
    for (uint32_t m = 1; m <= 65535; ++m) {
      const uint32_t least = qs::FixedThreshold({ThresholdForm::kPercent, 0, p}, {{uint16_t(m), 1}}).least;
      ASSERT_GE(uint64_t{least} * 100'000'000, p * m) << p << " " << m;
      ASSERT_LT((uint64_t{least} - 1) * 100'000'000, p * m) << p << " " << m;
    }
  }
}

TEST(ChannelThreshold, ValueCutsAtTheLeastSampleAtOrOverIt) {
  const std::vector<LevelCount> levels{{3, 1}};
  // The cut is the value rounded up and held to 0..65536, where 65536 means that no 16-bit sample
  // reaches it; printed keeps the value as given. The level table has no say: 7.0 cuts at 7 though
  // the largest level is 3.
  for (auto [value, least] : {std::pair{-5.0, 0u},
                              {0.0, 0u},
                              {0.5, 1u},
                              {7.0, 7u},
                              {7.25, 8u},
                              {65535.0, 65535u},
                              {65535.5, 65536u},
                              {1e300, 65536u}}) {
    const qs::ChannelCut cut = qs::FixedThreshold(ChannelThreshold::Value(value), levels);
    EXPECT_EQ(cut.printed, value);
    EXPECT_EQ(cut.least, least) << value;
  }
}

// Otsu's threshold by its definition: every integer split t from the least
// value + 1 to the largest, the between-class variance
// (S0 n1 - S1 n0)^2 / (n0 n1) compared exactly, the first largest; then the
// smallest value at or over that t.
uint16_t BruteOtsu(const std::vector<LevelCount>& levels) {
  if (levels.size() == 1) return levels[0].value;
  I128 bestNum = -1, bestDen = 1;
  uint32_t bestT = 0;
  // With these bounds the least level is below t and the largest is not, so n0 and n1 are both
  // positive and den is never 0.
  for (uint32_t t = levels.front().value + 1u; t <= levels.back().value; ++t) {
    I128 n0 = 0, n1 = 0, s0 = 0, s1 = 0;
    for (const LevelCount& l : levels) {
      if (l.value < t) {
        n0 += l.count;
        s0 += I128(l.count) * l.value;
      } else {
        n1 += l.count;
        s1 += I128(l.count) * l.value;
      }
    }
    const I128 gap = s0 * n1 - s1 * n0;
    const I128 num = gap * gap, den = n0 * n1;
    // Compares num / den with the best so far without dividing. The strict sign keeps the first of
    // equal splits: for 0, 1, 2 once each, t = 1 and t = 2 both give 9/2, and 1 stays.
    if (num * bestDen > bestNum * den) {
      bestNum = num;
      bestDen = den;
      bestT = t;
    }
  }
  // bestT can lie between two levels: for {0, 2}, {10, 2} each t from 1 to 10 ties, bestT is 1 and
  // the result is 10. Levels must be in ascending order.
  for (const LevelCount& l : levels) {
    if (l.value >= bestT) return l.value;
  }
  return 0;
}

TEST(ChannelThreshold, OtsuAgainstItsDefinition) {
  // Two clusters; one value; ties (0, 1, 2 once each splits equally at 1
  // and 2: the lower wins).
  EXPECT_EQ(qs::OtsuThreshold({{0, 2}, {10, 2}}), 10);
  EXPECT_EQ(qs::OtsuThreshold({{42, 5}}), 42);
  EXPECT_EQ(qs::OtsuThreshold({{0, 1}, {1, 1}, {2, 1}}), 1);
  EXPECT_EQ(qs::OtsuThreshold({{5, 3}, {6, 3}}), 6);
  std::mt19937 random(5);
  auto draw = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  // Odd trials draw from at most 13 values, and two trials in three keep counts at 4 or less,
  // which makes ties likely; the others reach wider ranges and counts up to 1000.
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<LevelCount> levels;
    const uint32_t range = 2 + draw(trial % 2 ? 12 : 200);
    const uint32_t maxCount = 1 + draw(trial % 3 ? 4 : 1000);
    for (uint32_t v = draw(5); v < range; ++v) {
      if (draw(3) != 0) levels.push_back({static_cast<uint16_t>(v), 1 + uint64_t{draw(maxCount)}});
    }
    // The draws can leave no level at all, and BruteOtsu needs at least one.
    if (levels.empty()) continue;
    ASSERT_EQ(qs::OtsuThreshold(levels), BruteOtsu(levels)) << trial;
  }
}

TEST(ChannelThreshold, OtsuOnHugeCounts) {
  // 2^41 positions at each of three levels: no product overflows.
  const uint64_t many = uint64_t{1} << 41;
  // The expected values are literals because BruteOtsu would overflow here: its gap nears 2^98 and
  // is then squared.
  EXPECT_EQ(qs::OtsuThreshold({{0, many}, {1, many}, {65535, many}}), 65535);
  EXPECT_EQ(qs::OtsuThreshold({{0, many}, {65534, many}, {65535, many}}), 65534);
  EXPECT_EQ(qs::OtsuThreshold({{0, many}, {1, 1}, {65535, many}}), 65535);
}

}  // namespace
