// Joint histograms and bins of sample arrays of any kind (SampleView), by
// the programs' rule: the counting behind the Python package's
// joint_histogram and bin_index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "parallel_tasks.h"
#include "sample_view.h"
#include "status.h"

namespace qs {

// The counters a count goes into: the cells of the axes row by row from Y
// bin 0, then two spares that gather the positions without a bin (one for
// each thread that counts a band of rows).
inline uint64_t CellsOf(const AxisArguments& axes) {
  return static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
}
inline constexpr uint64_t kSpareCounters = 2;

// The bin tables of 16-bit samples (JointHistogram::PrepareBins) for the
// last few pairs of axes counted with.  A pair of tables costs about a
// millisecond to make, far more than counting a small array through them,
// so counts of one array pair after another on the same axes (a loop over
// tiles, a run of Dask blocks) make them once.  Shared by any number of
// threads: the tables are handed out whole and never changed.
class BinTableCache {
 public:
  BinTableCache() = default;
  BinTableCache(const BinTableCache&) = delete;
  BinTableCache& operator=(const BinTableCache&) = delete;

  // The tables of the axes, made unless they are kept; std::bad_alloc when
  // there is no room for them.
  std::shared_ptr<const JointHistogram> Tables(const AxisArguments& axes);

 private:
  // Tables of 64-bit offsets take 1 MiB a pair.
  static constexpr size_t kKept = 4;
  struct Kept {
    AxisArguments axes;
    std::shared_ptr<const JointHistogram> tables;
  };

  std::mutex lock_;
  std::vector<Kept> kept_;  // the most recently used last
};

// Counts every position of x and y (of one size) on the axes, which pass
// CheckAxes, into `counters` (CellsOf(axes) + kSpareCounters of them), the
// 16-bit samples' bin tables from `tables` (null: made for this count).
// Up to two of context.threads count, where that pays.  When the context's
// stop flag is raised the count ends soon with Status::Stopped() and the
// counters part counted; with no room for a second thread's counters or for
// buffers, Status::OutOfMemory().
Status CountJointHistogram(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counters,
                           const RunContext& context, BinTableCache* tables);

// bins[i] = the bin of sample i of `values` on the axis (base, step, count),
// or -1; the axis passes CheckAxes, with any count from 1 to 2^63 - 1.
// On one thread; Status::Stopped() soon after the context's stop flag is
// raised, the bins then part written.
Status BinIndices(const SampleView& values, double base, double step, int64_t count, int64_t* bins,
                  const RunContext& context);

}  // namespace qs
