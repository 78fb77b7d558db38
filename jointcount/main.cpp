// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Both images are read at once and neither is held whole: image X is read
// on a thread of its own into a ring of rows, image Y on this thread, and
// each Y row is counted against the X row beside it as soon as both are
// decoded, whenever the checks that follow the reading are already known to
// pass.  Otherwise both are decoded to their ends and the checks speak in
// their order.  Each image's strips are decoded on the machine's threads.
// Y's warnings are held until X is read, so every message comes out as if X
// had been read first and Y after it.  Where no thread can be started, X is
// read first, whole.
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "machine_threads.h"
#include "messages.h"
#include "rif.h"
#include "streaming_count.h"

namespace {

// The checks after both images are read, in their order.
Status CheckSizesAndAxes(int32_t xWidth, int32_t xHeight, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  if (xWidth != yWidth || xHeight != yHeight) return Status::Failure("image size not match.");
  return CheckAxes(a);
}

// Receives image Y one row at a time and counts it against the X row beside
// it, when the images can be counted.
class CountingTarget final : public RowTarget {
 public:
  CountingTarget(RowRing& x, const AxisArguments& a, JointHistogram& h) : x_(x), args_(a), histogram_(h) {}
  ~CountingTarget() override { ReleaseLarge(row_, static_cast<uint64_t>(width_), sizeof(uint16_t)); }

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    int32_t xWidth = 0, xHeight = 0;
    counting_ = x_.WaitForSize(&xWidth, &xHeight) &&
                CheckSizesAndAxes(xWidth, xHeight, width, height, args_).ok() && histogram_.Allocate(args_.x, args_.y);
    if (!counting_) x_.LetGo();
    row_ = static_cast<uint16_t*>(AllocateLarge(static_cast<uint64_t>(width), sizeof(uint16_t)));
    return row_ != nullptr;
  }
  uint16_t* Row(int32_t) override { return row_; }
  void RowDone(int32_t r) override {
    if (!counting_) return;
    const uint16_t* x = x_.TakeRow(r);
    if (x == nullptr) {
      // X failed: nothing counted is ever shown.
      counting_ = false;
      x_.LetGo();
      return;
    }
    histogram_.CountRow(x, row_, static_cast<size_t>(width_));
    x_.Release(r);
  }
  // True when every row was counted (both reads succeeded).
  bool counted() const { return counting_; }

 private:
  RowRing& x_;
  const AxisArguments& args_;
  JointHistogram& histogram_;
  uint16_t* row_ = nullptr;
  int32_t width_ = 0;
  bool counting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) ExitWithFailure(Status::Failure("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels"));
  const AxisArguments args = ParseAxisArguments(argv);
  const unsigned threads = MachineThreads();

  StderrWarnings xWarnings;
  Status xStatus;
  auto readX = [&](RowRing& x) {
    TiffReader reader;
    reader.SetThreads(threads);
    xStatus = reader.ReadImageFile(argv[1], nullptr, nullptr, nullptr, &x, nullptr, xWarnings);
    x.Done();
  };
  RowRing ring;
  RowRing whole(INT32_MAX);
  RowRing* x = &ring;
  std::thread xThread;
  try {
    xThread = std::thread(readX, std::ref(ring));
  } catch (const std::system_error&) {
    x = &whole;
    readX(whole);
  }

  JointHistogram histogram;
  CountingTarget y(*x, args, histogram);
  HeldWarnings yWarnings;
  int32_t yWidth = 0, yHeight = 0;
  TiffReader reader;
  reader.SetThreads(threads);
  const Status yStatus = reader.ReadImageFile(argv[5], &yWidth, &yHeight, nullptr, &y, nullptr, yWarnings);
  x->LetGo();
  if (xThread.joinable()) xThread.join();

  ExitIfFailed(xStatus);
  WriteMessageText(yWarnings.Take());
  ExitIfFailed(yStatus);
  if (!y.counted()) {
    // A check fails, or the counters could not be had.
    int32_t xWidth = 0, xHeight = 0;
    (void)x->WaitForSize(&xWidth, &xHeight);
    ExitIfFailed(CheckSizesAndAxes(xWidth, xHeight, yWidth, yHeight, args));
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  ExitIfFailed(histogram.Write());
  return 0;
}
