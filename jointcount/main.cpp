// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Both images are read at once, each on a thread of its own into a ring of
// rows, and neither is held whole: this thread counts row r of Y against
// row r of X as soon as both are decoded, whenever the checks that follow
// the reading are known to pass once both sizes are.  Otherwise both are
// decoded to their ends and the checks speak in their order.  Each image's
// strips are decoded on half the machine's threads.  Y's warnings are held
// until X is read, so every message comes out as if X had been read first
// and Y after it.  An image whose thread cannot be started is read whole on
// this thread instead.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include "axis_arguments.h"
#include "joint_histogram.h"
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

// Counts the row pairs as they come, when the images can be counted; true
// when every row was counted.  Either way both rings are let go at the end,
// so that both reads run to their ends.
bool CountRows(RowRing& x, RowRing& y, const AxisArguments& a, JointHistogram& histogram) {
  int32_t xWidth = 0, xHeight = 0, yWidth = 0, yHeight = 0;
  bool counting = x.WaitForSize(&xWidth, &xHeight) && y.WaitForSize(&yWidth, &yHeight) &&
                  CheckSizesAndAxes(xWidth, xHeight, yWidth, yHeight, a).ok() &&
                  histogram.Allocate(a.x, a.y, static_cast<uint64_t>(yWidth) * static_cast<uint64_t>(yHeight));
  for (int32_t r = 0; counting && r < yHeight; ++r) {
    const uint16_t* xs = x.TakeRow(r);
    const uint16_t* ys = y.TakeRow(r);
    // A read that ended early failed: nothing counted is ever shown.
    counting = xs != nullptr && ys != nullptr;
    if (!counting) break;
    histogram.CountRow(xs, ys, static_cast<size_t>(yWidth));
    x.Release(r);
    y.Release(r);
  }
  x.LetGo();
  y.LetGo();
  return counting;
}

// A read on a thread of its own into a ring of rows, or, where no thread
// can be started, on this thread into a ring as long as the image.
class ImageRead {
 public:
  ImageRead(const char* path, RowRing::Refuse refuse, unsigned threads, WarningSink& warnings)
      : path_(path), ring_(refuse), whole_(refuse, INT32_MAX), threads_(threads), warnings_(warnings) {}
  ~ImageRead() { Join(); }
  ImageRead(const ImageRead&) = delete;
  ImageRead& operator=(const ImageRead&) = delete;

  void Start(int32_t* width, int32_t* height) {
    try {
      thread_ = std::thread([this, width, height] { Read(ring_, width, height); });
    } catch (const std::system_error&) {
      rows_ = &whole_;
      Read(whole_, width, height);
    }
  }
  RowRing& rows() { return *rows_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const Status& status() const { return status_; }

 private:
  void Read(RowRing& rows, int32_t* width, int32_t* height) {
    TiffReader reader;
    reader.SetThreads(threads_);
    status_ = reader.ReadImageFile(path_, width, height, nullptr, &rows, nullptr, warnings_);
    rows.Done();
  }

  const char* path_;
  RowRing ring_;
  RowRing whole_;
  RowRing* rows_ = &ring_;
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
  ImageRead x(argv[1], RowRing::Refuse::kUnlessWholeFits, threads, xWarnings);
  ImageRead y(argv[5], RowRing::Refuse::kUnlessRowFits, threads, yWarnings);
  int32_t yWidth = 0, yHeight = 0;
  x.Start(nullptr, nullptr);
  y.Start(&yWidth, &yHeight);
  JointHistogram histogram;
  const bool counted = CountRows(x.rows(), y.rows(), args, histogram);
  x.Join();
  y.Join();

  ExitIfFailed(x.status());
  WriteMessageText(yWarnings.Take());
  ExitIfFailed(y.status());
  if (!counted) {
    // A check fails, or the counters could not be had.
    int32_t xWidth = 0, xHeight = 0;
    (void)x.rows().WaitForSize(&xWidth, &xHeight);
    ExitIfFailed(CheckSizesAndAxes(xWidth, xHeight, yWidth, yHeight, args));
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  ExitIfFailed(histogram.Write());
  return 0;
}
