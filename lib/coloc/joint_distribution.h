// The exact joint distribution of two channels, per region: every distinct
// (x, y) sample pair with the number of positions that hold it.  There is
// no binning; the distribution of a whole equals the merge of the
// distributions of its parts, in any order and any grouping, so slices,
// tiles and cluster tasks each build their own and merge.
//
// A block of positions is built in one pass: each position's packed pair
// x << 16 | y is scattered into its region's segment (regions by their
// label, counted first; without labels, 256 segments by x's high byte),
// every segment is sorted in place by radix and run-length coded straight
// into the result.  Regions and large segments are sorted on several
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "status.h"

namespace qs {

struct JointDistribution {
  // Region r has the label labels[r] (increasing) and the cells
  // [starts[r], starts[r + 1]) of pairs and counts, pairs increasing.
  std::vector<int64_t> labels;
  std::vector<uint64_t> starts{0};
  std::vector<uint32_t> pairs;  // x << 16 | y
  std::vector<uint64_t> counts;

  size_t regions() const { return labels.size(); }
  size_t cells() const { return pairs.size(); }
  bool operator==(const JointDistribution&) const = default;
};

inline uint32_t PackPair(uint16_t x, uint16_t y) { return static_cast<uint32_t>(x) << 16 | y; }
inline uint16_t PairX(uint32_t pair) { return static_cast<uint16_t>(pair >> 16); }
inline uint16_t PairY(uint32_t pair) { return static_cast<uint16_t>(pair & 0xFFFF); }

// The distribution of the n positions of x and y.  Without labels (null)
// there is one region, label 0, of every position; with labels, one region
// per distinct non-zero label, and label 0 is left out.  threads is the
// number of threads that may sort (1 sorts on the calling thread).
// samplesDone, when given, is called as soon as the samples and labels are
// no longer read (before the sorting), so that the caller can free them.
// Fails with "memory allocation error."; and, when `stop` is given and
// becomes true, ends within about a million positions or a segment's sort
// on every thread with "stopped.", out then unspecified (for a caller that
// gives up on it: a Python call interrupted by Ctrl-C).
using SamplesDone = std::function<void()>;
Status BuildDistribution(const uint16_t* x, const uint16_t* y, size_t n, unsigned threads, JointDistribution& out,
                         const SamplesDone& samplesDone = nullptr, const std::atomic<bool>* stop = nullptr);
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const uint16_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone = nullptr,
                         const std::atomic<bool>* stop = nullptr);
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int32_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone = nullptr,
                         const std::atomic<bool>* stop = nullptr);
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int64_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone = nullptr,
                         const std::atomic<bool>* stop = nullptr);

// The distribution of the union of the positions of a and b.
JointDistribution MergeDistributions(const JointDistribution& a, const JointDistribution& b);

// Sums the distributions of a series of blocks as they come, merging parts
// of equal size in pairs (as a binary counter), so that s blocks of d
// distinct pairs each cost O(s d log s) at most rather than O(s^2 d).
class DistributionSum {
 public:
  void Add(JointDistribution part);
  // The sum of everything added; the sum is empty afterwards.
  JointDistribution Take();

 private:
  struct Level {
    JointDistribution part;
    uint64_t blocks = 0;
  };
  std::vector<Level> levels_;
};

}  // namespace qs
