// The colocalisation measures of each region of a joint distribution.
//
// Every sum is an exact integer (128 bits, or 64 where the region's size
// keeps it below 2^64); each real is made once, at the end, from exact
// integers.  Ranks are mid-ranks, doubled so that they stay
// integers; Kendall's tau-b counts concordant minus discordant pairs over
// the distinct pairs in order of x with a Fenwick tree over y; Costes'
// threshold is found by one sweep over the levels at which the pairs enter
// the above-threshold set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "channel_threshold.h"
#include "joint_distribution.h"
#include "parallel_tasks.h"
#include "status.h"

namespace qs {

// The real columns, in their printed order after `label` and `pixels`.
enum class Measure {
  kMeanX,
  kMeanY,
  kPearson,
  kSpearman,
  kKendallTauB,
  kMandersM1,
  kMandersM2,
  kOverlap,
  kK1,
  kK2,
  kIcq,
  kCostesSlope,
  kCostesIntercept,
  kThresholdX,
  kThresholdY,
  kPearsonBelow,
  kPearsonAbove,
  kTm1,
  kTm2,
  kCount
};
inline constexpr size_t kMeasures = static_cast<size_t>(Measure::kCount);
inline constexpr std::array<const char*, kMeasures> kMeasureNames = {"mean_x",
                                                                     "mean_y",
                                                                     "pearson",
                                                                     "spearman",
                                                                     "kendall_tau_b",
                                                                     "manders_m1",
                                                                     "manders_m2",
                                                                     "overlap",
                                                                     "k1",
                                                                     "k2",
                                                                     "icq",
                                                                     "costes_slope",
                                                                     "costes_intercept",
                                                                     "threshold_x",
                                                                     "threshold_y",
                                                                     "pearson_below",
                                                                     "pearson_above",
                                                                     "tm1",
                                                                     "tm2"};

struct RegionMeasures {
  int64_t label = 0;
  uint64_t pixels = 0;
  std::array<double, kMeasures> values{};  // NaN where undefined

  double& operator[](Measure m) { return values[static_cast<size_t>(m)]; }
  double operator[](Measure m) const { return values[static_cast<size_t>(m)]; }
};

// Thresholds given instead of Costes' search, a form per channel: above is
// x >= T1 and y >= T2, and Manders' M1 and M2 become Σ{x : y >= T2} / Σx
// and Σ{y : x >= T1} / Σy.  A channel of Costes' form beside one of another
// takes the threshold Costes' search gives it (T1, or a T1 + b for y).
// Both of Costes' form are the same as none given.
struct Thresholds {
  ChannelThreshold x = ChannelThreshold::Value(0);
  ChannelThreshold y = ChannelThreshold::Value(0);

  Thresholds() = default;
  Thresholds(double tx, double ty) : x(ChannelThreshold::Value(tx)), y(ChannelThreshold::Value(ty)) {}
  Thresholds(const ChannelThreshold& tx, const ChannelThreshold& ty) : x(tx), y(ty) {}
};

// Seconds spent in each stage, summed over regions (for benchmarks).
struct MeasureTimes {
  double sums = 0;     // the sums, the manders and overlap numerators
  double ranks = 0;    // mid-ranks, Spearman, ICQ
  double kendall = 0;  // concordant minus discordant pairs
  double costes = 0;   // regression, walk, above and below sets
};

// Larger regions could overflow the exact sums of the ranks.
inline constexpr uint64_t kLargestRegion = uint64_t{1} << 42;

// The measures of every region, in the distribution's order.  threads may
// work on the regions at once, or on one large region's Kendall count.
// Fails with "region too large." for a region of kLargestRegion pixels or
// more, and "memory allocation error.".
// With times, each stage's seconds are added to it.  When `stop` is given
// and becomes true, the measures end after the stage under way of each
// region being measured with "stopped.", out then part done.
Status MeasureRegions(const JointDistribution& distribution, const std::optional<Thresholds>& given, unsigned threads,
                      std::vector<RegionMeasures>& out, MeasureTimes* times = nullptr,
                      const std::atomic<bool>* stop = nullptr);
// The same on context.threads threads, stopped by context.stop.
Status MeasureRegions(const JointDistribution& distribution, const std::optional<Thresholds>& given,
                      const RunContext& context, std::vector<RegionMeasures>& out, MeasureTimes* times = nullptr);

}  // namespace qs
