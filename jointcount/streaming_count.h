// Images X and Y on their way to the counting, each decoded on a thread of
// its own into a ring of rows, so that neither is held whole.
//
// Row pair r is counted once both rings hold row r, by whichever reading
// thread would otherwise wait for room in its ring: the one ahead.  The
// counting thus goes to the thread with time to spare, and neither core
// idles while the other decodes and counts.  When two sets of counters fit
// in a core's cache, each image's thread counts into its own and both count
// at once, Y's counters added into X's when the last pair is counted;
// otherwise one thread counts at a time, into the one histogram.  The pairs
// need not be counted in order, and counting writes nothing, so the counts
// and messages are those of a run in turn.  A read that is over counts
// whatever pairs remain as they become whole.
//
// Rows are counted only when the checks that follow the reading are known to
// pass once both sizes are, and the counters could be had.  Otherwise, or
// once a read fails, the rings let go: each image is then decoded to its end
// for its messages, every row into the first slot.
//
// Rows change hands a batch at a time (a quarter of a ring), so that the
// threads wake each other once a batch rather than once a row.  Every ring
// holds at least one batch end past the pairs counted, so two full rings
// always have a pair to count.  A ring as long as the image is the whole
// image, for reading X without a thread of its own before Y.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "tiff_reader.h"

namespace qs {

// The checks after both images are read, in their order.
inline Status CheckSizesAndAxes(int32_t xWidth, int32_t xHeight, int32_t yWidth, int32_t yHeight,
                                const AxisArguments& a) {
  if (xWidth != yWidth || xHeight != yHeight) return Status::Failure("image size not match.");
  return CheckAxes(a);
}

class PairedRings {
  struct Ring;

 public:
  enum Image { kX = 0, kY = 1 };

  // A reader's target for one of the two images.
  class Side final : public RowTarget {
   public:
    Side(PairedRings& pair, Image image) : pair_(pair), image_(image) {}
    // Before the read: the ring holds the whole image, for reading X on the
    // thread that reads Y after it.
    void HoldWhole();
    bool Allocate(int32_t width, int32_t height) override { return pair_.Allocate(image_, width, height); }
    uint16_t* Row(int32_t r) override { return pair_.Row(image_, r); }
    void RowDone(int32_t r) override { pair_.RowDone(image_, r); }
    // The read is over, failed or not: counts what remains.
    void Done() { pair_.Done(image_); }

   private:
    PairedRings& pair_;
    const Image image_;
  };

  PairedRings(const AxisArguments& a, JointHistogram& histogram);
  ~PairedRings();
  PairedRings(const PairedRings&) = delete;
  PairedRings& operator=(const PairedRings&) = delete;

  Side& x() { return x_; }
  Side& y() { return y_; }
  // Every row pair was counted.
  bool counted() const;

 private:
  struct Ring {
    uint16_t* rows = nullptr;  // length rows, and a spare one once let go
    uint64_t samples = 0;
    int32_t length = 1;
    int32_t batch = 1;  // rows handed over at once
    int32_t width = 0;
    int32_t height = 0;
    int32_t ready = 0;  // rows decoded and handed over
    bool whole = false;
    bool sized = false;
    bool ended = false;
  };
  enum class Counting { kUndecided, kOn, kOff };

  bool Allocate(Image image, int32_t width, int32_t height);
  uint16_t* Row(Image image, int32_t r);
  void RowDone(Image image, int32_t r);
  void Done(Image image);

  // With the lock held.
  void Decide();
  void LetGo();
  // Counts the next batch of whole pairs for this image's thread, when there
  // is one and the counters are free; false otherwise.  Lets go of the lock
  // while counting.
  bool CountBatch(Image image, std::unique_lock<std::mutex>& lock);
  void Wait(std::unique_lock<std::mutex>& lock);
  void WakeWaiting();

  static uint16_t* Slot(const Ring& g, int32_t r) {
    return g.rows + static_cast<size_t>(r % g.length) * static_cast<size_t>(g.width);
  }
  // Where rows go once let go, nobody reading them.
  static uint16_t* Spare(const Ring& g) {
    return g.rows + static_cast<size_t>(g.length) * static_cast<size_t>(g.width);
  }
  bool HasRoom(const Ring& g, int32_t r) const { return r - counted_.load(std::memory_order_acquire) < g.length; }

  const AxisArguments& a_;
  JointHistogram& histogram_;
  // Y's thread's own counters, when both count at once.
  JointHistogram yHistogram_;
  bool apart_ = false;
  Side x_{*this, kX};
  Side y_{*this, kY};
  Ring rings_[2];
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  Counting counting_ = Counting::kUndecided;
  int32_t claimed_ = 0;  // pairs below are counted or being counted
  // The first pair of the batch each image's thread counts, or -1.
  int32_t batchFrom_[2] = {-1, -1};
  // Pairs below are counted, read without the lock by a reader looking for
  // room.
  std::atomic<int32_t> counted_{0};
  std::atomic<bool> letGo_{false};
};

}  // namespace qs
