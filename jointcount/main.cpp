// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Both images are read at once, each on a thread of its own, and neither is
// held whole: each is decoded into a ring of rows, and a row pair is counted
// as soon as both rings hold it, by the reading thread that is ahead,
// whenever the checks that follow the reading are known to pass once both
// sizes are.  Otherwise both are decoded to their ends and the checks speak
// in their order.  Each image's strips are decoded on half the machine's
// threads.  Y's warnings are held until X is read, so every message comes out
// as if X had been read first and Y after it.  An image whose thread cannot
// be started is read on this thread instead (X whole).
#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "machine_threads.h"
#include "messages.h"
#include "streaming_count.h"
#include "tiff_reader.h"

using namespace qs;

namespace {

// A read on a thread of its own or, where no thread can be started, on this
// one; the side is told when the read is over.
class ImageRead {
 public:
  ImageRead(const char* path, unsigned threads, WarningSink& warnings)
      : path_(path), threads_(threads), warnings_(warnings) {}
  ~ImageRead() { Join(); }
  ImageRead(const ImageRead&) = delete;
  ImageRead& operator=(const ImageRead&) = delete;

  // wholeIfHere: a read on this thread holds the whole image, as nothing
  // takes its rows before it ends.
  void Start(PairedRings::Side& side, bool wholeIfHere) {
    try {
      thread_ = std::thread([this, &side] { Read(side); });
    } catch (const std::system_error&) {
      if (wholeIfHere) side.HoldWhole();
      Read(side);
    }
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const Status& status() const { return status_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  void Read(PairedRings::Side& side) {
    TiffReader reader;
    reader.SetThreads(threads_);
    reader.SetMapping(true);
    TiffInfo info;
    status_ = reader.ReadImage(path_, side, warnings_, &info);
    width_ = info.width;
    height_ = info.height;
    side.Done();
  }

  const char* path_;
  unsigned threads_;
  WarningSink& warnings_;
  std::thread thread_;
  Status status_;
  int32_t width_ = 0;
  int32_t height_ = 0;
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
  JointHistogram histogram;
  PairedRings rings(args, histogram);
  ImageRead x(argv[1], threads, xWarnings);
  x.Start(rings.x(), /*wholeIfHere=*/true);
  ImageRead y(argv[5], threads, yWarnings);
  y.Start(rings.y(), /*wholeIfHere=*/false);
  x.Join();
  y.Join();

  ExitIfFailed(x.status());
  WriteMessageText(yWarnings.Take());
  ExitIfFailed(y.status());
  if (!rings.counted()) {
    // A check fails, or the counters could not be had.
    ExitIfFailed(CheckSizesAndAxes(x.width(), x.height(), y.width(), y.height(), args));
    ExitWithFailure(Status::OutOfMemory());
  }
  ExitIfFailed(histogram.Write());
  return 0;
}
