// Joint histograms and bins of sample arrays of any kind (SampleView), by
// the programs' rule: the counting behind the Python package's
// joint_histogram and bin_index.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Counts pairs of sample arrays into joint histograms.  The bin tables of
// 16-bit samples cost about a millisecond to make, so a counter keeps those
// of the last axes it counted with for the next count with the same axes (a
// run of block pairs counted into one histogram).  One counter counts one
// pair at a time.
class JointCounter {
 public:
  JointCounter() = default;
  JointCounter(const JointCounter&) = delete;
  JointCounter& operator=(const JointCounter&) = delete;

  // Counts every position of x and y (of one size) on the axes, which pass
  // CheckAxes, into `counters` (CellsOf(axes) + kSpareCounters of them).
  // Up to two of context.threads count, where that pays.  When the context's
  // stop flag is raised the count ends soon with Status::Stopped() and the
  // counters part counted; with no room for a second thread's counters or
  // for buffers, Status::OutOfMemory().
  Status Count(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counters,
               const RunContext& context);

 private:
  // The bin tables of the axes, made unless they are the last ones made.
  JointHistogram& Tables(const AxisArguments& axes);

  JointHistogram tables_;
  AxisArguments tablesAxes_{};
  bool prepared_ = false;
};

// bins[i] = the bin of sample i of `values` on the axis (base, step, count),
// or -1; the axis passes CheckAxes, with any count from 1 to 2^63 - 1.
// On one thread; Status::Stopped() soon after the context's stop flag is
// raised, the bins then part written.
Status BinIndices(const SampleView& values, double base, double step, int64_t count, int64_t* bins,
                  const RunContext& context);

}  // namespace qs
