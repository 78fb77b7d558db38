#include "joint_distribution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "coloc_measures.h"

namespace {

using qs::JointDistribution;

struct Sample {
  std::vector<uint16_t> x, y;
  std::vector<int32_t> labels;
};

// Values drawn from `levels` levels, y following x, labels from `regions`.
Sample Draw(size_t n, uint32_t levels, int32_t regions, uint32_t seed) {
  std::mt19937 random(seed);
  Sample s;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint16_t>(random() % levels);
    s.x.push_back(x);
    s.y.push_back(static_cast<uint16_t>((x / 2 + random() % (levels / 2 + 1)) % 65536));
    s.labels.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(regions + 1)) - regions / 3);
  }
  return s;
}

// The distribution counted one position at a time.
JointDistribution Brute(const Sample& s, bool labelled) {
  std::map<int64_t, std::map<uint32_t, uint64_t>> cells;
  for (size_t i = 0; i < s.x.size(); ++i) {
    if (labelled && s.labels[i] == 0) continue;
    ++cells[labelled ? s.labels[i] : 0][qs::PackPair(s.x[i], s.y[i])];
  }
  JointDistribution d;
  for (const auto& [label, region] : cells) {
    d.labels.push_back(label);
    for (const auto& [pair, count] : region) {
      d.pairs.push_back(pair);
      d.counts.push_back(count);
    }
    d.starts.push_back(d.pairs.size());
  }
  return d;
}

JointDistribution Build(const Sample& s, size_t begin, size_t end, bool labelled, unsigned threads) {
  JointDistribution d;
  const qs::Status status =
      labelled ? qs::BuildDistribution(s.x.data() + begin, s.y.data() + begin, s.labels.data() + begin, end - begin,
                                       threads, d)
               : qs::BuildDistribution(s.x.data() + begin, s.y.data() + begin, end - begin, threads, d);
  EXPECT_TRUE(status.ok());
  return d;
}

// Bit for bit, NaN equal to NaN.
void ExpectSameMeasures(const std::vector<qs::RegionMeasures>& a, const std::vector<qs::RegionMeasures>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t r = 0; r < a.size(); ++r) {
    EXPECT_EQ(a[r].label, b[r].label);
    EXPECT_EQ(a[r].pixels, b[r].pixels);
    EXPECT_EQ(std::memcmp(a[r].values.data(), b[r].values.data(), sizeof a[r].values), 0) << "region " << r;
  }
}

std::vector<qs::RegionMeasures> Measure(const JointDistribution& d, unsigned threads) {
  std::vector<qs::RegionMeasures> rows;
  EXPECT_TRUE(qs::MeasureRegions(d, std::nullopt, threads, rows).ok());
  return rows;
}

TEST(JointDistribution, OnePassEqualsTheCountOfEachPosition) {
  // Small regions, and one region large enough to be split by x's high byte.
  for (const auto& [n, levels, regions] : {std::tuple{5000, 40u, 7}, std::tuple{300000, 65536u, 0}}) {
    const Sample s = Draw(static_cast<size_t>(n), levels, regions, 1);
    EXPECT_EQ(Build(s, 0, s.x.size(), false, 3), Brute(s, false));
    if (regions > 0) {
      EXPECT_EQ(Build(s, 0, s.x.size(), true, 3), Brute(s, true));
    }
  }
}

TEST(JointDistribution, MergedPartsEqualOnePass) {
  const Sample s = Draw(200000, 3000, 50, 2);
  for (bool labelled : {false, true}) {
    const JointDistribution whole = Build(s, 0, s.x.size(), labelled, 2);
    const std::vector<size_t> cuts{0, 1, 777, 50000, 120001, s.x.size()};
    qs::DistributionSum sum;
    JointDistribution backwards;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      sum.Add(Build(s, cuts[k], cuts[k + 1], labelled, 1));
      const size_t j = cuts.size() - 2 - k;
      backwards = qs::MergeDistributions(Build(s, cuts[j], cuts[j + 1], labelled, 1), backwards);
    }
    const JointDistribution merged = sum.Take();
    EXPECT_EQ(merged, whole);
    EXPECT_EQ(backwards, whole);
    ExpectSameMeasures(Measure(merged, 1), Measure(whole, 2));
  }
}

TEST(JointDistribution, LabelsOfAnyWidthAndSpan) {
  // Labels spread over the 64-bit range take the searched path; their order
  // and the regions must be those of small labels in the same order.
  const Sample s = Draw(20000, 500, 9, 3);
  std::vector<int64_t> wide;
  for (int32_t label : s.labels) wide.push_back(label == 0 ? 0 : int64_t{label} * (int64_t{1} << 58));
  JointDistribution d;
  ASSERT_TRUE(qs::BuildDistribution(s.x.data(), s.y.data(), wide.data(), s.x.size(), 2, d).ok());
  JointDistribution small = Build(s, 0, s.x.size(), true, 2);
  for (int64_t& label : small.labels) label *= int64_t{1} << 58;
  EXPECT_EQ(d, small);
}

TEST(JointDistribution, RowsAddedAsTheyComeEqualOnePass) {
  // y given in runs of uneven length, out of order, as a reader's rows.
  const Sample s = Draw(300000, 3000, 0, 6);
  qs::WholeDistributionBuilder builder;
  ASSERT_TRUE(builder.Start(s.x.data(), s.x.size(), 2).ok());
  const std::vector<size_t> cuts{0, 1, 999, 150000, 150001, 299999, s.x.size()};
  for (size_t k : {3u, 0u, 5u, 1u, 4u, 2u}) builder.Add(s.y.data() + cuts[k], cuts[k], cuts[k + 1] - cuts[k]);
  JointDistribution d;
  ASSERT_TRUE(builder.Finish(d).ok());
  EXPECT_EQ(d, Brute(s, false));
  // A run longer than the builder places at a time, on three threads.
  const Sample big = Draw(1100000, 3000, 0, 7);
  qs::WholeDistributionBuilder longRun;
  ASSERT_TRUE(longRun.Start(big.x.data(), big.x.size(), 3).ok());
  longRun.Add(big.y.data() + 1, 1, big.x.size() - 1);
  longRun.Add(big.y.data(), 0, 1);
  JointDistribution e;
  ASSERT_TRUE(longRun.Finish(e).ok());
  EXPECT_EQ(e, Build(big, 0, big.x.size(), false, 1));
}

TEST(ColocMeasures, ThreadsGiveTheSameBits) {
  // Over 2^20 distinct pairs: Kendall's count is cut into parts.
  const Sample s = Draw(1500000, 65536, 0, 4);
  const JointDistribution d = Build(s, 0, s.x.size(), false, 4);
  ASSERT_GT(d.cells(), size_t{1} << 20);
  const std::vector<qs::RegionMeasures> one = Measure(d, 1);
  ExpectSameMeasures(one, Measure(d, 3));
  ExpectSameMeasures(one, Measure(d, 8));
  EXPECT_GT(one[0][qs::Measure::kKendallTauB], 0.1);
  EXPECT_FALSE(std::isnan(one[0][qs::Measure::kThresholdX]));
}

// A raised stop flag ends every build and the measures with "stopped.",
// whichever path and thread count.
TEST(JointDistribution, StopEndsEveryPath) {
  Sample s = Draw(size_t{1} << 21, 4096, 40, 6);
  std::vector<int32_t> wide(s.labels.size());
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<int32_t>(i % 1000) * 9000;  // no table spans it
  std::atomic<bool> stop{true};
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    for (int path = 0; path < 3; ++path) {
      JointDistribution d;
      const qs::Status status =
          path == 0 ? qs::BuildDistribution(s.x.data(), s.y.data(), s.x.size(), threads, d, nullptr, &stop)
          : path == 1
              ? qs::BuildDistribution(s.x.data(), s.y.data(), s.labels.data(), s.x.size(), threads, d, nullptr, &stop)
              : qs::BuildDistribution(s.x.data(), s.y.data(), wide.data(), s.x.size(), threads, d, nullptr, &stop);
      EXPECT_EQ(status.kind(), qs::StatusKind::kStopped) << "path " << path;
      EXPECT_EQ(status.message(), "stopped.");
    }
    for (bool labelled : {false, true}) {
      const JointDistribution d = Build(s, 0, s.x.size(), labelled, threads);
      std::vector<qs::RegionMeasures> rows;
      const qs::Status status = qs::MeasureRegions(d, std::nullopt, qs::RunContext{threads, &stop}, rows);
      EXPECT_EQ(status.kind(), qs::StatusKind::kStopped) << "labelled " << labelled;
    }
  }
}

}  // namespace

TEST(JointDistribution, ManyPositions) {
  // Over 2^20 positions (shared among threads) in eight x levels, so that
  // every x value holds far more positions than there are y values; then
  // regions of over 2^17 positions each, sorted in parts by x's high byte.
  const Sample few = Draw(size_t{1} << 21, 8, 0, 4);
  EXPECT_EQ(Build(few, 0, few.x.size(), false, 3), Brute(few, false));
  const Sample regions = Draw(size_t{1} << 20, 3000, 3, 5);
  EXPECT_EQ(Build(regions, 0, regions.x.size(), true, 3), Brute(regions, true));
}
