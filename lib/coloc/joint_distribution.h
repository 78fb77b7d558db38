// The exact joint distribution of two channels, per region: every distinct
// (x, y) sample pair with the number of positions that hold it.  There is
// no binning; the distribution of a whole equals the merge of the
// distributions of its parts, in any order and any grouping, so slices,
// tiles and cluster tasks each build their own and merge.
//
// A block of positions is built in one pass.  Without labels, each y value
// is gathered with the others of its x (the positions of each x counted
// first), and each x's values are sorted in place, by radix or by a count of
// each value, then run-length coded straight into the result.  With labels,
// each position's packed pair x << 16 | y is scattered into its region's
// segment (regions by their label, counted first), and every segment is
// sorted in place by radix and coded.  The sorting runs on several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "large_block.h"
#include "status.h"

namespace qs {

class TaskPool;

// The allocator of the cells: a resize leaves new elements unset, so that
// the threads that write the cells first are the ones that touch their
// pages; large arrays come straight from the kernel on huge pages, so that
// touching hundreds of megabytes of cells costs a fault per 2 MiB rather
// than per 4 KiB.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  static constexpr size_t kLarge = (size_t{2} << 20) / sizeof(T);
  T* allocate(size_t n) {
    if (n < kLarge) return std::allocator<T>::allocate(n);
    void* p = AllocateLarge(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n < kLarge) {
      std::allocator<T>::deallocate(p, n);
    } else {
      ReleaseLarge(p, n, sizeof(T));
    }
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using CellVector = std::vector<T, UnsetAllocator<T>>;

struct JointDistribution {
  // Region r has the label labels[r] (increasing) and the cells
  // [starts[r], starts[r + 1]) of pairs and counts, pairs increasing.
  std::vector<int64_t> labels;
  std::vector<uint64_t> starts{0};
  CellVector<uint32_t> pairs;  // x << 16 | y
  CellVector<uint64_t> counts;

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

// The distribution of one region of every position, with y given a run of
// positions at a time (rows as they are read, say): Start with all of x,
// Add every position's y once, in any order of runs, then Finish.  x must
// stay until the last Add; the builder holds 2 bytes per position until
// Finish, which lets them go as it codes the result.
class WholeDistributionBuilder {
 public:
  WholeDistributionBuilder();
  ~WholeDistributionBuilder();
  WholeDistributionBuilder(const WholeDistributionBuilder&) = delete;
  WholeDistributionBuilder& operator=(const WholeDistributionBuilder&) = delete;

  // Fails with "memory allocation error.", or "stopped." as
  // BuildDistribution does when `stop` is given (AddAll and Finish look at
  // it too).
  Status Start(const uint16_t* x, size_t n, unsigned threads, const std::atomic<bool>* stop = nullptr);
  // The y values of the positions [start, start + count), on the builder's
  // threads when there are many (a round of them costs tens of
  // microseconds); the builder holds 4 bytes per position of a run, up to
  // a million positions.
  void Add(const uint16_t* y, size_t start, size_t count);
  // Or all the y values at once, instead of any Add.
  Status AddAll(const uint16_t* y);
  // Fails as Start does.
  Status Finish(JointDistribution& out);

 private:
  void AddRun(const uint16_t* y, size_t start, size_t count);

  const uint16_t* x_ = nullptr;
  size_t n_ = 0;
  unsigned threads_ = 1;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<uint64_t> firsts_;       // where each x's values begin, and the end
  std::vector<uint64_t> next_;         // where each x's next value goes
  std::vector<uint16_t> rangeOf_;      // Add's range of each x value, one range per thread
  CellVector<uint32_t> batch_;         // a run's positions by range, as x << 16 | y
  std::vector<uint64_t> rangeFirsts_;  // where each share's positions of each range begin
  std::vector<uint64_t> rangeNext_;    // and where the next goes
  std::unique_ptr<TaskPool> pool_;
  LargeBlock<uint16_t> ys_;
};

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
