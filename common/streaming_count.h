// Counts row pairs on worker threads while the rows of one image are still
// being decoded: the X rows are held whole, each Y row is handed over as soon
// as it is decoded.  Decoding and counting then overlap on two cores, and
// with a small histogram the rows are split between two workers, each with
// its own counters, added together at the end.
//
// Counting writes nothing, so messages and warnings of the decoding come out
// exactly as in a one-thread run.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bin_index.h"
#include "joint_histogram.h"

class StreamingCount {
 public:
  // Counts into `histogram` (already allocated for the axes); row r of X
  // starts at xSamples + r * width.
  StreamingCount(JointHistogram& histogram, const Axis& x, const Axis& y, const uint16_t* xSamples, int32_t width);
  ~StreamingCount();
  // False when not even one worker could be set up.
  bool ok() const;
  StreamingCount(const StreamingCount&) = delete;
  StreamingCount& operator=(const StreamingCount&) = delete;

  // Room for Y row r (rows come in order from 0); waits while the workers
  // are a whole ring behind.
  uint16_t* RowBuffer(int32_t r);
  // Y row r is complete.
  void RowReady(int32_t r);
  // Waits until every row handed over is counted, and adds the workers'
  // counters into the histogram.
  void Finish();

 private:
  struct Lane;
  void Work(Lane& lane);

  const uint16_t* xSamples_;
  size_t width_;
  int64_t ring_ = 1;  // rows in each lane's ring
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool finished_ = false;
};
