// The value distribution's measures against MeasureRegions on 8- and 16-bit
// unsigned data, bit for bit; and the rules that differ by kind.
#include "value_measures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coloc_measures.h"
#include "joint_distribution.h"
#include "value_distribution.h"

namespace qs {
namespace {

// The reference side: runs the 16-bit pair through JointDistribution and MeasureRegions. A null
// `labels` picks the overload without labels, which measures the whole data. `given` is passed on
// unchanged, so an empty optional reaches MeasureRegions as such.
std::vector<RegionMeasures> Expected(const std::vector<uint16_t>& x, const std::vector<uint16_t>& y,
                                     const std::vector<int32_t>* labels, const std::optional<Thresholds>& given) {
  JointDistribution d;
  Status s = labels == nullptr ? BuildDistribution(x.data(), y.data(), x.size(), 2, d)
                               : BuildDistribution(x.data(), y.data(), labels->data(), x.size(), 2, d);
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value. After a failure the code runs on, and the caller compares whatever rows came
  // back.
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<RegionMeasures> rows;
  s = MeasureRegions(d, given, 2, rows);
  EXPECT_TRUE(s.ok()) << s.message();
  return rows;
}

// The side under test. T is deduced from both vectors, so x and y must share a sample type. It
// takes the same labels and thresholds as Expected, so the two results can be compared row by row.
template <class T>
std::vector<RegionMeasures> Measured(const std::vector<T>& x, const std::vector<T>& y,
                                     const std::vector<int32_t>* labels, const std::optional<Thresholds>& given,
                                     unsigned threads = 2) {
  ValueDistribution d;
  RunContext context;
  context.threads = threads;
  Status s = labels == nullptr ? BuildValueDistribution(x.data(), y.data(), x.size(), context, d)
                               : BuildValueDistribution(x.data(), y.data(), labels->data(), x.size(), context, d);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<RegionMeasures> rows;
  s = MeasureValueRegions(d, given, context, rows);
  EXPECT_TRUE(s.ok()) << s.message();
  return rows;
}

// ASSERT leaves only this function, so a mismatch ends this comparison while the calling test goes
// on to its next one. `what` names the case in the message. The size test comes first because the
// loop indexes both vectors by the same r.
void ExpectSameBits(const std::vector<RegionMeasures>& want, const std::vector<RegionMeasures>& got,
                    const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(want[r].label, got[r].label) << what;
    ASSERT_EQ(want[r].pixels, got[r].pixels) << what;
    for (size_t m = 0; m < kMeasures; ++m) {
      const double a = want[r].values[m], b = got[r].values[m];
      // NaN never equals itself and may carry different payloads, so two NaNs count as a match.
      // Everything else is compared as raw bits, which tells 0.0 from -0.0 and catches a
      // difference in the last bit that printed values could hide.
      const bool same = (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
      ASSERT_TRUE(same) << what << " region " << want[r].label << " " << kMeasureNames[m] << ": " << a << " vs " << b;
    }
  }
}

// Random channels of a few shapes: correlated, anti-correlated, narrow
// ranges with many ties, wide ranges with few.
struct Shape {
  const char* name;
  // Samples lie in 0 .. range - 1, so 65536 fills uint16_t exactly and a larger range would be cut
  // by the casts.
  uint32_t range;
  int correlation;  // +1, -1, 0
  size_t n;
};

TEST(ValueMeasures, BitIdenticalToTheSixteenBitMeasures) {
  const Shape shapes[] = {{"ties", 8, 1, 3000},      {"wide", 65536, 1, 20000}, {"anti", 4096, -1, 5000},
                          {"none", 300, 0, 4000},    {"tiny", 3, 1, 7},         {"dense", 256, 1, 200000},
                          {"bright", 65536, 1, 300}, {"many", 65536, 1, 150000}};
  // One generator serves all the shapes in turn, so adding, resizing or reordering a shape changes
  // the data of those after it.
  std::mt19937 random(11);
  for (const Shape& shape : shapes) {
    std::vector<uint16_t> x(shape.n), y(shape.n);
    std::vector<int32_t> labels(shape.n);
    for (size_t i = 0; i < shape.n; ++i) {
      const auto a = static_cast<uint32_t>(random() % shape.range);
      const auto noise = static_cast<uint32_t>(random() % (shape.range / 4 + 1));
      // Correlated: half of a plus noise of at most a quarter of the range; for range 8 and a = 7
      // that is 3 + 0..2. Anti-correlated: an exact mirror, so for range 4096 a = 0 gives 4095.
      // The subtraction cannot wrap, since a is at most range - 1.
      uint32_t b = shape.correlation > 0   ? a / 2 + noise
                   : shape.correlation < 0 ? shape.range - 1 - a
                                           : static_cast<uint32_t>(random() % shape.range);
      b = std::min<uint32_t>(b, shape.range - 1);
      x[i] = static_cast<uint16_t>(a);
      y[i] = static_cast<uint16_t>(b);
      labels[i] = static_cast<int32_t>(random() % 5);  // 0 is background
    }
    for (const bool labelled : {false, true}) {
      // Each case runs without thresholds and with a given pair. The second of the pair ends in .5
      // and so falls between integer samples: range 300 gives 100 and 60.5.
      for (const std::optional<Thresholds>& given :
           {std::optional<Thresholds>(), std::optional<Thresholds>({static_cast<double>(shape.range / 3),
                                                                    static_cast<double>(shape.range / 5) + 0.5})}) {
        const std::string what = std::string(shape.name) + (labelled ? " labelled" : "") + (given ? " given" : "");
        const std::vector<int32_t>* l = labelled ? &labels : nullptr;
        const auto want = Expected(x, y, l, given);
        ExpectSameBits(want, Measured(x, y, l, given), what);
        ExpectSameBits(want, Measured(x, y, l, given, 1), what + " one thread");
        // Range 256 has 255 as its largest sample, the last that fits uint8_t; a wider range would
        // be truncated and no longer match the reference.
        if (shape.range <= 256) {
          const std::vector<uint8_t> x8(x.begin(), x.end()), y8(y.begin(), y.end());
          ExpectSameBits(want, Measured(x8, y8, l, given), what + " uint8");
        }
      }
    }
  }
}

// The same values in every kind that holds them give the same integer-kind
// measures; reals agree to their last bits or so.
TEST(ValueMeasures, SameValuesSameResultsInEveryIntegerKind) {
  std::mt19937 random(5);
  const size_t n = 5000;
  std::vector<uint16_t> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    // x is at most 99 and y at most 49 + 39 = 88, both below 127, so each conversion below, int8_t
    // included, keeps every value.
    x[i] = static_cast<uint16_t>(random() % 100);
    y[i] = static_cast<uint16_t>(x[i] / 2 + random() % 40);
  }
  const auto want = Expected(x, y, nullptr, std::nullopt);
  ExpectSameBits(want,
                 Measured(std::vector<int16_t>(x.begin(), x.end()), std::vector<int16_t>(y.begin(), y.end()), nullptr,
                          std::nullopt),
                 "int16");
  ExpectSameBits(want,
                 Measured(std::vector<int32_t>(x.begin(), x.end()), std::vector<int32_t>(y.begin(), y.end()), nullptr,
                          std::nullopt),
                 "int32");
  ExpectSameBits(want,
                 Measured(std::vector<uint32_t>(x.begin(), x.end()), std::vector<uint32_t>(y.begin(), y.end()), nullptr,
                          std::nullopt),
                 "uint32");
  ExpectSameBits(
      want,
      Measured(std::vector<int8_t>(x.begin(), x.end()), std::vector<int8_t>(y.begin(), y.end()), nullptr, std::nullopt),
      "int8");
}

TEST(ValueDistribution, NaNLeftOutInfiniteRefusedZerosOne) {
  const double nan = std::nan(""), inf = INFINITY;
  // Positions 1, 2 and 5 hold a NaN in at least one channel and drop out as pairs, leaving (1,1),
  // (-0,1), (0,1) and (3,2).
  const std::vector<double> x = {1, nan, 2, -0.0, 0.0, nan, 3}, y = {1, 5, nan, 1, 1, nan, 2};
  ValueDistribution d;
  ASSERT_TRUE(BuildValueDistribution(x.data(), y.data(), x.size(), RunContext(), d).ok());
  // Position 5 is NaN in both channels and counts in both totals, so the totals add to 4 though
  // only 3 positions are left out.
  EXPECT_EQ(d.xNaN, 2u);
  EXPECT_EQ(d.yNaN, 2u);
  ASSERT_EQ(d.regions(), 1u);
  // The 2 in x and the 5 in y are absent because their partners are NaN. Vector equality takes
  // -0.0 and 0.0 as equal, so this shows that the zeros share one entry, not which sign it has.
  EXPECT_EQ(d.xValues, (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(d.yValues, (std::vector<double>{1, 2}));
  // The pair (0,1) occurs twice, once for each zero; (1,1) and (3,2) once each.
  EXPECT_EQ(std::vector<uint64_t>(d.counts.begin(), d.counts.end()), (std::vector<uint64_t>{2, 1, 1}));
  // Every position NaN: one empty region, measures NaN.
  const std::vector<float> allNaN(4, NAN), ones(4, 1.0f);
  ASSERT_TRUE(BuildValueDistribution(allNaN.data(), ones.data(), allNaN.size(), RunContext(), d).ok());
  // d still held the earlier result, so 4 rather than 6 also shows that a build replaces the old
  // totals.
  EXPECT_EQ(d.xNaN, 4u);
  std::vector<RegionMeasures> rows;
  ASSERT_TRUE(MeasureValueRegions(d, std::nullopt, RunContext(), rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pixels, 0u);
  for (double v : rows[0].values) EXPECT_TRUE(std::isnan(v));
  // Infinite samples: x's name first whatever the order of positions.
  const std::vector<double> xi = {1, 2, -inf}, yi = {inf, 1, 1};
  ChannelNames names{"a.tif", "b.tif"};
  // y's infinity is at position 0 and x's at position 2, yet x's file is named.
  Status s = BuildValueDistribution(xi.data(), yi.data(), xi.size(), RunContext(), d, names);
  EXPECT_EQ(s.message(), "a.tif : infinite sample.");
  s = BuildValueDistribution(yi.data(), yi.data(), yi.size(), RunContext(), d, names);
  EXPECT_EQ(s.message(), "a.tif : infinite sample.");
  // Only the first three samples of x are read. They include a NaN but no infinity, so the message
  // falls to y.
  s = BuildValueDistribution(x.data(), yi.data(), yi.size(), RunContext(), d, names);
  EXPECT_EQ(s.message(), "b.tif : infinite sample.");
  // Labels: a region of NaN positions only stays, with none.
  const std::vector<int64_t> labels = {3, 7, 7, 0, 3, 9, 3};
  ASSERT_TRUE(BuildValueDistribution(x.data(), y.data(), labels.data(), x.size(), RunContext(), d).ok());
  // Label 0 is background and gives no region; 7 and 9 stay although all their positions hold NaN.
  EXPECT_EQ(d.labels, (std::vector<int64_t>{3, 7, 9}));
  EXPECT_EQ(d.xNaN, 2u);
  // Region r owns the cells from starts[r] up to starts[r + 1]. Label 3 has (0,1), (1,1) and
  // (3,2), hence 0 to 3; the equal entries after it mark the two empty regions.
  EXPECT_EQ(d.starts, (std::vector<uint64_t>{0, 3, 3, 3}));
}

TEST(ValueMeasures, AStopFlagStopsBuildAndMeasures) {
  const std::vector<float> x(3000000, 1.5f), y(3000000, 2.5f);
  std::atomic<bool> stop{true};
  RunContext context;
  context.threads = 2;
  // The context holds a pointer to the flag, so the later changes to `stop` reach each call
  // without a new context.
  context.stop = &stop;
  ValueDistribution d;
  EXPECT_EQ(BuildValueDistribution(x.data(), y.data(), x.size(), context, d).message(), "stopped.");
  stop = false;
  ASSERT_TRUE(BuildValueDistribution(x.data(), y.data(), x.size(), context, d).ok());
  // Raised before the call, so the outcome does not depend on timing. All positions hold the same
  // pair, so measuring has to notice the flag even with one distinct pair to work on.
  stop = true;
  std::vector<RegionMeasures> rows;
  EXPECT_EQ(MeasureValueRegions(d, std::nullopt, context, rows).message(), "stopped.");
}

// Compares every listed member with ==, so -0.0 matches 0.0, and a NaN among the values would make
// a distribution differ even from itself.
bool SameDistribution(const ValueDistribution& a, const ValueDistribution& b) {
  return a.kind == b.kind && a.labels == b.labels && a.xStarts == b.xStarts && a.yStarts == b.yStarts &&
         a.starts == b.starts && a.xValues == b.xValues && a.yValues == b.yValues && a.cells == b.cells &&
         a.counts == b.counts && a.xNaN == b.xNaN && a.yNaN == b.yNaN;
}

// The merge of the distributions of parts is the distribution of the whole,
// whatever the cut, with and without labels.
TEST(ValueDistribution, MergedPartsAreTheWhole) {
  std::mt19937 random(3);
  const size_t n = 6000;
  std::vector<float> x(n), y(n);
  std::vector<int64_t> labels(n);
  for (size_t i = 0; i < n; ++i) {
    // Quarters here and eighths below are exact in float, so equal draws give truly equal values.
    // Both channels and the labels, -2 to 3, include negative numbers.
    x[i] = static_cast<float>(random() % 50) / 4 - 3;
    y[i] = static_cast<float>(random() % 70) / 8 - 2;
    labels[i] = static_cast<int64_t>(random() % 6) - 2;
  }
  // A draw of 12 gives +0.0, so zeros of both signs can meet across the cut.
  x[5] = -0.0f;
  x[10] = NAN;
  labels[10] = 9;  // a region of one NaN position, in the first part only
  for (const bool labelled : {false, true}) {
    const int64_t* l = labelled ? labels.data() : nullptr;
    ValueDistribution whole;
    ASSERT_TRUE(BuildValueDistribution(x.data(), y.data(), l, n, RunContext(), whole).ok());
    // The outer cuts leave a part of a single position. Positions 5 and 10 fall in the second part
    // for cut 1 and in the first for the other two.
    for (const size_t cut : {size_t{1}, size_t{2500}, n - 1}) {
      ValueDistribution a, b, merged;
      ASSERT_TRUE(BuildValueDistribution(x.data(), y.data(), l, cut, RunContext(), a).ok());
      // A null `l` stays null, since offsetting a null pointer is undefined; both parts are then
      // built without labels, like the whole.
      ASSERT_TRUE(BuildValueDistribution(x.data() + cut, y.data() + cut, l == nullptr ? nullptr : l + cut, n - cut,
                                         RunContext(), b)
                      .ok());
      // The later part is passed first, so the result must not depend on the order of the
      // arguments.
      ASSERT_TRUE(MergeValueDistributions(b, a, merged).ok());
      EXPECT_TRUE(SameDistribution(whole, merged)) << labelled << " " << cut;
    }
  }
}

// Costes' walk on signed integers goes below 0; where no level ends it, T1
// is the smallest x (or 0 for data that is not negative).
TEST(ValueMeasures, SignedWalkGoesBelowZero) {
  // A perfect line: no below set ever loses its positive covariance until
  // fewer than 2 positions are left.
  std::vector<int16_t> x, y;
  for (int v = -50; v <= 50; ++v) {
    x.push_back(static_cast<int16_t>(v));
    y.push_back(static_cast<int16_t>(2 * v + 1));
  }
  auto rows = Measured(x, y, nullptr, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // x runs from -50 to 50, so the threshold is its second smallest value; a walk that stopped at 0
  // could not reach it.
  EXPECT_EQ(rows[0][Measure::kThresholdX], -49.0);
  // The same shifted to be non-negative walks as the unsigned kinds do.
  std::vector<uint16_t> ux, uy;
  for (size_t i = 0; i < x.size(); ++i) {
    // Adding 50 and 100 moves x to 0..100 and y to 1..201, so the same numbers fit both uint16_t
    // and int16_t.
    ux.push_back(static_cast<uint16_t>(x[i] + 50));
    uy.push_back(static_cast<uint16_t>(y[i] + 100));
  }
  std::vector<int16_t> sx(ux.begin(), ux.end()), sy(uy.begin(), uy.end());
  ExpectSameBits(Expected(ux, uy, nullptr, std::nullopt), Measured(sx, sy, nullptr, std::nullopt), "shifted");
}

}  // namespace
}  // namespace qs
