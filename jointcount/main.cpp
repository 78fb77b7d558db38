// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Both images are read at once, each on a thread of its own, and neither is
// held whole: X is decoded into a ring of rows, and Y's reading thread counts
// each row of Y against row r of X as soon as it has decoded it, whenever the
// checks that follow the reading are known to pass once both sizes are.
// Two busy threads, then, and the counting next to the Y row it reads, still
// in its core's cache.  Otherwise both are decoded to their ends and the
// checks speak in their order.  Each image's strips are decoded on half the
// machine's threads.  Y's warnings are held until X is read, so every message
// comes out as if X had been read first and Y after it.  An image whose
// thread cannot be started is read on this thread instead (X whole).
#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "large_array.h"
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

// Y's rows, each counted against row r of X on the thread that decodes Y,
// when the images can be counted.  Y needs room for one row.  X's ring is let
// go once no more rows will be taken, so that X's read runs to its end.
class CountingRows final : public RowTarget {
 public:
  CountingRows(RowRing& x, const AxisArguments& a, JointHistogram& histogram) : x_(x), a_(a), histogram_(histogram) {}

  bool Allocate(int32_t width, int32_t height) override {
    if (!row_.Reserve(static_cast<uint64_t>(width))) return false;
    width_ = width;
    height_ = height;
    int32_t xWidth = 0, xHeight = 0;
    counting_ = x_.WaitForSize(&xWidth, &xHeight) && CheckSizesAndAxes(xWidth, xHeight, width, height, a_).ok() &&
                histogram_.Allocate(a_.x, a_.y, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    if (!counting_) x_.LetGo();
    return true;
  }
  uint16_t* Row(int32_t) override { return row_.data(); }
  void RowDone(int32_t r) override {
    if (!counting_) return;
    const uint16_t* xs = x_.TakeRow(r);
    // X's read ended early, so it failed: nothing counted is ever shown.
    if (xs == nullptr) {
      counting_ = false;
      x_.LetGo();
      return;
    }
    histogram_.CountRow(xs, row_.data(), static_cast<size_t>(width_));
    x_.Release(r);
    counted_ = r + 1 == height_;
  }
  // Y's read is over, failed or not.
  void Done() { x_.LetGo(); }
  // Every row pair was counted.
  bool counted() const { return counting_ && counted_; }

 private:
  RowRing& x_;
  const AxisArguments& a_;
  JointHistogram& histogram_;
  LargeArray<uint16_t> row_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool counting_ = false;
  bool counted_ = false;
};

// A read on a thread of its own into `rows`, or, where no thread can be
// started, on this thread into `fallback`; the target used is told when the
// read is over.
template <class Target>
class ImageRead {
 public:
  ImageRead(const char* path, unsigned threads, WarningSink& warnings)
      : path_(path), threads_(threads), warnings_(warnings) {}
  ~ImageRead() { Join(); }
  ImageRead(const ImageRead&) = delete;
  ImageRead& operator=(const ImageRead&) = delete;

  // The target the image goes to.
  Target& Start(Target& rows, Target& fallback, int32_t* width, int32_t* height) {
    try {
      thread_ = std::thread([this, &rows, width, height] { Read(rows, width, height); });
      return rows;
    } catch (const std::system_error&) {
      Read(fallback, width, height);
      return fallback;
    }
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const Status& status() const { return status_; }

 private:
  void Read(Target& rows, int32_t* width, int32_t* height) {
    TiffReader reader;
    reader.SetThreads(threads_);
    status_ = reader.ReadImageFile(path_, width, height, nullptr, &rows, nullptr, warnings_);
    rows.Done();
  }

  const char* path_;
  unsigned threads_;
  WarningSink& warnings_;
  std::thread thread_;
  Status status_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) ExitWithFailure(Status::Failure("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels"));
  const AxisArguments args = ParseAxisArguments(argv);
  // The two images are decoded at the same time, so each has half the
  // machine's threads for its strips.
  const unsigned threads = std::max(1u, MachineThreads() / 2);

  StderrWarnings xWarnings;
  HeldWarnings yWarnings;
  RowRing xRing;
  RowRing xWhole(INT32_MAX);
  ImageRead<RowRing> x(argv[1], threads, xWarnings);
  RowRing& xRows = x.Start(xRing, xWhole, nullptr, nullptr);
  JointHistogram histogram;
  CountingRows yRows(xRows, args, histogram);
  ImageRead<CountingRows> y(argv[5], threads, yWarnings);
  int32_t yWidth = 0, yHeight = 0;
  y.Start(yRows, yRows, &yWidth, &yHeight);
  x.Join();
  y.Join();

  ExitIfFailed(x.status());
  WriteMessageText(yWarnings.Take());
  ExitIfFailed(y.status());
  if (!yRows.counted()) {
    // A check fails, or the counters could not be had.
    int32_t xWidth = 0, xHeight = 0;
    (void)xRows.WaitForSize(&xWidth, &xHeight);
    ExitIfFailed(CheckSizesAndAxes(xWidth, xHeight, yWidth, yHeight, args));
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  ExitIfFailed(histogram.Write());
  return 0;
}
