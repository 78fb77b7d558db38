// The exact joint distribution of two channels of any sample kind, per
// region: each region's distinct x values and distinct y values, increasing,
// and its distinct (x, y) pairs, each as the ranks of its two values, with
// the number of positions that hold it.
//
// Every value of every kind is a double exactly, so the values are kept as
// doubles; +0 and -0 are one value.  A position where either channel is NaN
// is left out (and counted per channel); an infinite sample is a failure.
//
// A block of positions is built a million positions at a time on the
// threads: each run's (label, x, y) keys, in an order-preserving integer
// form, are sorted and run-length coded, and the runs' pairs merged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "joint_distribution.h"
#include "parallel_tasks.h"
#include "sample_kinds.h"
#include "status.h"

namespace qs {

struct ValueDistribution {
  SampleKind kind = SampleKind::kUInt16;
  // Region r has the label labels[r] (increasing), the x values
  // xValues[xStarts[r], xStarts[r + 1]), the y values likewise, and the
  // cells [starts[r], starts[r + 1]): x rank << 32 | y rank, increasing,
  // ranks within the region's values.
  std::vector<int64_t> labels;
  std::vector<uint64_t> xStarts{0}, yStarts{0}, starts{0};
  std::vector<double> xValues, yValues;
  CellVector<uint64_t> cells;
  CellVector<uint64_t> counts;
  // The NaN samples of each channel at the positions of the regions.
  uint64_t xNaN = 0, yNaN = 0;

  size_t regions() const { return labels.size(); }
};

// The names a failure gives the two channels.
struct ChannelNames {
  std::string x = "X";
  std::string y = "Y";
};

// The distribution of the n positions of x and y (T one of the kinds of
// SampleKind).  Without labels (null) there is one region, label 0, of every
// position, even when each is NaN (none when n is 0); with labels (L an
// integer type of up to 32 bits, or int64_t), one region per distinct
// non-zero label, label 0 left out, a region whose positions are all NaN
// kept with none.  Fails with "NAME : infinite sample." (x's name when both
// channels hold one), "region too large." for a region of kLargestRegion
// positions or more, "memory allocation error." and "stopped.".
template <class T, class L>
Status BuildValueDistribution(const T* x, const T* y, const L* labels, size_t n, const RunContext& context,
                              ValueDistribution& out, const ChannelNames& names = {});
template <class T>
Status BuildValueDistribution(const T* x, const T* y, size_t n, const RunContext& context, ValueDistribution& out,
                              const ChannelNames& names = {}) {
  return BuildValueDistribution<T, int64_t>(x, y, nullptr, n, context, out, names);
}

// The most distinct values of a channel that RankChannel ranks.
inline constexpr size_t kMostRanks = 65536;

// A channel of at most kMostRanks distinct values as 16-bit ranks: ranks[i]
// the rank of v[i] among the channel's distinct values, values[rank] the
// value (+0 and -0 one).  False, with nothing to use, when a sample is NaN
// or infinite or there are more distinct values.
template <class T>
bool RankChannel(const T* v, size_t n, const RunContext& context, CellVector<uint16_t>& ranks,
                 std::vector<double>& values);

// The distribution of samples of the kind from the 16-bit distribution d of
// their ranks (x rank r holding xValues[r], y likewise): equal to
// BuildValueDistribution's of the samples themselves, which hold no NaN
// (d's counts are moved into it); large regions on the context's threads.
// Fails with "memory allocation error." and "stopped.".
Status ValuesOfRanks(JointDistribution&& d, SampleKind kind, const std::vector<double>& xValues,
                     const std::vector<double>& yValues, const RunContext& context, ValueDistribution& out);

// The distribution of the union of the positions of a and b, of one kind
// (slices of a stack, blocks of an array): equal to the distribution built
// from all their positions at once.  Fails with "memory allocation error.".
Status MergeValueDistributions(const ValueDistribution& a, const ValueDistribution& b, ValueDistribution& out);

}  // namespace qs
