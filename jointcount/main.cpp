// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Image X is read on a thread of its own into one block; image Y is read at
// the same time and never held whole: each Y row is counted (on a worker
// thread) as soon as it and the X row beside it are decoded, whenever the
// checks that follow the reading are already known to pass.  Otherwise Y is
// decoded to its end and the checks speak in their order.  Y's messages are
// held back until X is read, so every message comes out as if X had been
// read first and Y after it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "axis_arguments.h"
#include "error.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "rif.h"
#include "streaming_count.h"

namespace {

// Image X as it is being read: its size once the reader has asked for room,
// and how many of its rows are decoded.
class SharedImage final : public RowTarget {
 public:
  bool Allocate(int32_t width, int32_t height) override {
    if (!block_.Allocate(width, height)) return false;
    sized_.store(true, std::memory_order_release);
    sized_.notify_all();
    return true;
  }
  uint16_t* Row(int32_t r) override { return block_.Row(r); }
  void RowDone(int32_t r) override {
    rowsReady_.store(r + 1, std::memory_order_release);
    rowsReady_.notify_all();
  }

  // The block, once its size is known.
  const ImageBlock& SizedBlock() const {
    while (!sized_.load(std::memory_order_acquire)) sized_.wait(false, std::memory_order_acquire);
    return block_;
  }
  const std::atomic<int32_t>& rowsReady() const { return rowsReady_; }

 private:
  ImageBlock block_;
  std::atomic<bool> sized_{false};
  std::atomic<int32_t> rowsReady_{0};
};

// The checks after both images are read, in their order, when image Y could
// not be counted as it was read; the last is the allocation of the counters,
// which has already failed once.
[[noreturn]] void CheckSizesAndAxes(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  if (x.width() != yWidth || x.height() != yHeight) Error("image size not match.");
  CheckAxes(a);
  Error("memory allocation error.");
}

bool ChecksWillPass(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  return x.width() == yWidth && x.height() == yHeight && AxesAreGood(a);
}

// Receives image Y one row at a time and has it counted against image X.
class CountingTarget final : public RowTarget {
 public:
  CountingTarget(const SharedImage& x, const AxisArguments& a, JointHistogram& h) : x_(x), args_(a), histogram_(h) {}
  ~CountingTarget() override { ReleaseLarge(row_, static_cast<uint64_t>(width_), sizeof(uint16_t)); }

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    const ImageBlock& x = x_.SizedBlock();
    if (ChecksWillPass(x, width, height, args_) && histogram_.Allocate(args_.x, args_.y)) {
      count_ = std::make_unique<StreamingCount>(histogram_, args_.x, args_.y, x.Row(0), width, &x_.rowsReady());
      if (count_->ok()) return true;
      count_.reset();
    }
    row_ = static_cast<uint16_t*>(AllocateLarge(static_cast<uint64_t>(width), sizeof(uint16_t)));
    return row_ != nullptr;
  }
  uint16_t* Row(int32_t r) override { return count_ ? count_->RowBuffer(r) : row_; }
  void RowDone(int32_t r) override {
    if (count_) {
      count_->RowReady(r);
    } else if (histogram_.allocated()) {
      WaitForRow(x_.rowsReady(), r);
      histogram_.CountRow(x_.SizedBlock().Row(r), row_, static_cast<size_t>(width_));
    }
  }
  // True when every row was counted.
  bool Finish() {
    if (count_) count_->Finish();
    return histogram_.allocated();
  }

 private:
  const SharedImage& x_;
  const AxisArguments& args_;
  JointHistogram& histogram_;
  std::unique_ptr<StreamingCount> count_;
  uint16_t* row_ = nullptr;
  int32_t width_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Error("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels");
  const AxisArguments args = ParseAxisArguments(argv);

  SharedImage x;
  std::atomic<bool> xDone{false};
  std::thread xReader([&] {
    ReadImageFile(argv[1], nullptr, nullptr, nullptr, &x, nullptr);
    xDone.store(true, std::memory_order_release);
    xDone.notify_all();
  });

  JointHistogram histogram;
  CountingTarget y(x, args, histogram);
  int32_t yWidth = 0, yHeight = 0;
  HoldReaderMessagesUntil(&xDone);
  ReadImageFile(argv[5], &yWidth, &yHeight, nullptr, &y, nullptr);
  xReader.join();
  HoldReaderMessagesUntil(nullptr);

  // Not counted while read: a check fails, or the counters could not be had.
  if (!y.Finish()) CheckSizesAndAxes(x.SizedBlock(), yWidth, yHeight, args);
  histogram.Write();
  return 0;
}
