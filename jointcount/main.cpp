// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Image X is read on a thread of its own into one block; image Y is read at
// the same time and never held whole: each Y row is counted (on a worker
// thread) as soon as it and the X row beside it are decoded, whenever the
// checks that follow the reading are already known to pass.  Otherwise Y is
// decoded to its end and the checks speak in their order.  Y's warnings are
// held until X is read, so every message comes out as if X had been read
// first and Y after it.  Where no thread can be started, X is simply read
// first.
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "messages.h"
#include "rif.h"
#include "streaming_count.h"

namespace {

// Image X as it is being read: its size once the reader has asked for room,
// and how many of its rows are decoded.  When the read ends, failed or not,
// every waiter is released: then X's status decides, and whatever was
// counted against it is never shown.
class SharedImage final : public RowTarget {
 public:
  bool Allocate(int32_t width, int32_t height) override {
    if (!block_.Allocate(width, height)) return false;
    state_.store(kSized, std::memory_order_release);
    state_.notify_all();
    return true;
  }
  uint16_t* Row(int32_t r) override { return block_.Row(r); }
  void RowDone(int32_t r) override {
    rowsReady_.store(r + 1, std::memory_order_release);
    rowsReady_.notify_all();
  }
  // The read is over.
  void Done() {
    rowsReady_.store(INT32_MAX, std::memory_order_release);
    rowsReady_.notify_all();
    state_.fetch_or(kDone, std::memory_order_release);
    state_.notify_all();
  }

  // The block once its size is known, or null when the read ended without one.
  const ImageBlock* SizedBlock() const {
    int state = state_.load(std::memory_order_acquire);
    while (state == 0) {
      state_.wait(state, std::memory_order_acquire);
      state = state_.load(std::memory_order_acquire);
    }
    return (state & kSized) != 0 ? &block_ : nullptr;
  }
  const ImageBlock& block() const { return block_; }
  const std::atomic<int32_t>& rowsReady() const { return rowsReady_; }

 private:
  static constexpr int kSized = 1;
  static constexpr int kDone = 2;
  ImageBlock block_;
  std::atomic<int> state_{0};
  std::atomic<int32_t> rowsReady_{0};
};

// The checks after both images are read, in their order.
Status CheckSizesAndAxes(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  if (x.width() != yWidth || x.height() != yHeight) return Status::Failure("image size not match.");
  return CheckAxes(a);
}

// Receives image Y one row at a time and has it counted against image X.
class CountingTarget final : public RowTarget {
 public:
  CountingTarget(const SharedImage& x, const AxisArguments& a, JointHistogram& h) : x_(x), args_(a), histogram_(h) {}
  ~CountingTarget() override { ReleaseLarge(row_, static_cast<uint64_t>(width_), sizeof(uint16_t)); }

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    const ImageBlock* x = x_.SizedBlock();
    if (x != nullptr && CheckSizesAndAxes(*x, width, height, args_).ok() && histogram_.Allocate(args_.x, args_.y)) {
      count_ = std::make_unique<StreamingCount>(histogram_, args_.x, args_.y, x->Row(0), width, &x_.rowsReady());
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
      histogram_.CountRow(x_.block().Row(r), row_, static_cast<size_t>(width_));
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
  if (argc != 9) ExitWithFailure(Status::Failure("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels"));
  const AxisArguments args = ParseAxisArguments(argv);

  SharedImage x;
  StderrWarnings xWarnings;
  Status xStatus;
  auto readX = [&] {
    TiffReader reader;
    xStatus = reader.ReadImageFile(argv[1], nullptr, nullptr, nullptr, &x, nullptr, xWarnings);
    x.Done();
  };
  std::thread xThread;
  try {
    xThread = std::thread(readX);
  } catch (const std::system_error&) {
    readX();
  }

  JointHistogram histogram;
  CountingTarget y(x, args, histogram);
  HeldWarnings yWarnings;
  int32_t yWidth = 0, yHeight = 0;
  TiffReader reader;
  const Status yStatus = reader.ReadImageFile(argv[5], &yWidth, &yHeight, nullptr, &y, nullptr, yWarnings);
  if (xThread.joinable()) xThread.join();
  const bool counted = y.Finish();

  ExitIfFailed(xStatus);
  WriteMessageText(yWarnings.Take());
  ExitIfFailed(yStatus);
  if (!counted) {
    // A check fails, or the counters could not be had.
    ExitIfFailed(CheckSizesAndAxes(x.block(), yWidth, yHeight, args));
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  ExitIfFailed(histogram.Write());
  return 0;
}
