// Counts row pairs on a worker thread while the rows of one image are still
// being decoded: the X rows are held whole, each Y row is handed over as soon
// as it is decoded.  Decoding and counting then overlap on two cores.  With a
// small histogram the decoding thread also counts a row itself whenever the
// worker has fallen half a ring behind, into counters of its own that are
// added in at the end, so that both cores stay busy for the whole run.
//
// Counting writes nothing, so messages and warnings of the decoding come out
// exactly as in a one-thread run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "bin_index.h"
#include "joint_histogram.h"

// Waits until `rowsReady` (rows decoded so far by another thread) exceeds r.
inline void WaitForRow(const std::atomic<int32_t>& rowsReady, int32_t r) {
  for (int32_t ready = rowsReady.load(std::memory_order_acquire); ready <= r;
       ready = rowsReady.load(std::memory_order_acquire)) {
    rowsReady.wait(ready, std::memory_order_acquire);
  }
}

class StreamingCount {
 public:
  // Counts into `histogram` (already allocated for the axes); row r of X
  // starts at xSamples + r * width, and is complete once *xRowsReady (the
  // number of X rows decoded so far, X being read on yet another thread)
  // exceeds r.
  StreamingCount(JointHistogram& histogram, const Axis& x, const Axis& y, const uint16_t* xSamples, int32_t width,
                 const std::atomic<int32_t>* xRowsReady);
  ~StreamingCount();
  StreamingCount(const StreamingCount&) = delete;
  StreamingCount& operator=(const StreamingCount&) = delete;
  // False when the worker could not be set up.
  bool ok() const { return ring_ != nullptr; }

  // Room for Y row r (rows come in order from 0); waits while the worker is
  // a whole ring behind.
  uint16_t* RowBuffer(int32_t r);
  // Y row r is complete.
  void RowReady(int32_t r);
  // Waits until every row handed over is counted, and adds the decoding
  // thread's counters into the histogram.
  void Finish();

 private:
  // X row r, once it is decoded.
  const uint16_t* XRow(int32_t r) const;
  void Work();

  JointHistogram& histogram_;
  const uint16_t* xSamples_;
  const std::atomic<int32_t>* xRowsReady_;
  size_t width_;
  // The worker's ring of Y rows, with the image row that each slot holds.
  uint16_t* ring_ = nullptr;
  int32_t* ringRows_ = nullptr;
  uint64_t ringBytes_ = 0;
  int64_t ringLength_ = 1;
  std::atomic<int64_t> produced_{0};
  std::atomic<int64_t> consumed_{0};
  // The decoding thread's own counters and row.
  std::unique_ptr<JointHistogram> own_;
  uint16_t* ownRow_ = nullptr;
  bool ownTurn_ = false;  // the row being decoded is counted by this thread
  std::thread worker_;
  bool finished_ = false;
};
