// stackcount: the joint histogram of two series of slice images.
//
//   stackcount xDir xBase xStep xPels yDir yBase yStep yPels
//
// Every image of a directory is a slice of its series; the slices of each
// series are taken in byte order of their names and slice n of X is paired
// with slice n of Y.  Each slice is read into a frame of the series' largest
// size, zeros around it, and all pairs are counted into one histogram.
//
// With a second pair of frames, one thread reads the next slice pair while
// this one counts the last.  All reading, and with it every message and
// warning, stays on the one reading thread in slice order, and counting
// writes nothing, so standard error is what a run in turn would give.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "axis_arguments.h"
#include "csi.h"
#include "joint_histogram.h"
#include "messages.h"
#include "progress.h"
#include "rsi.h"

namespace {

struct Series {
  std::vector<std::string> slices;
  int32_t width = 0;
  int32_t height = 0;
  int32_t count = 0;
};

Status ListSeries(const char* directory, Series& s, WarningSink& warnings) {
  return CheckSliceImages(directory, "-", &s.slices, &s.width, &s.height, &s.count, nullptr, warnings);
}

// Reads the slices of both series, one after the other, with one reader.
struct SliceReader {
  const Series& x;
  const Series& y;
  TiffReader reader;
  StderrWarnings warnings;

  SliceReader(const Series& xs, const Series& ys) : x(xs), y(ys) {}
};

struct FramePair {
  ImageBlock x;
  ImageBlock y;

  bool Allocate(int32_t width, int32_t height) { return x.Allocate(width, height) && y.Allocate(width, height); }
  Status Read(SliceReader& in, int32_t n) {
    Status read = ReadSliceImage(in.reader, in.x.slices[static_cast<size_t>(n)].c_str(), x, in.warnings);
    if (!read.ok()) return read;
    return ReadSliceImage(in.reader, in.y.slices[static_cast<size_t>(n)].c_str(), y, in.warnings);
  }
  // Both frames are one block of the same shape, so the pair is one run.
  void CountInto(JointHistogram& histogram) const { histogram.CountRow(x.Row(0), y.Row(0), x.size()); }
};

// A second frame pair costs memory for speed only, so it is not taken when
// it would be large.
constexpr uint64_t kLargestSecondPair = uint64_t{512} << 20;

bool AffordSecondPair(int32_t width, int32_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2 * sizeof(uint16_t) <= kLargestSecondPair;
}

Status CountInTurn(SliceReader& in, FramePair& pair, JointHistogram& histogram, SliceProgress& progress) {
  for (int32_t n = 0; n < in.x.count; ++n) {
    progress.Show(n);
    Status read = pair.Read(in, n);
    if (!read.ok()) return read;
    pair.CountInto(histogram);
  }
  return Status();
}

// Waits until counter, changed only by another thread, satisfies ready.
template <class Ready>
int32_t WaitFor(const std::atomic<int32_t>& counter, Ready ready) {
  for (int32_t v = counter.load(std::memory_order_acquire);; v = counter.load(std::memory_order_acquire)) {
    if (ready(v)) return v;
    counter.wait(v, std::memory_order_acquire);
  }
}

// Pair n is read into pairs[n % 2]; the reader waits while both hold pairs
// not yet counted.  A failed read stops both sides.
class ReadAhead {
 public:
  ReadAhead(SliceReader& in, FramePair* pairs, SliceProgress& progress) : in_(in), pairs_(pairs), progress_(progress) {}

  void ReadAll() {
    for (int32_t n = 0; n < in_.x.count; ++n) {
      const int32_t done = WaitFor(counted_, [n](int32_t counted) { return n - counted < 2; });
      progress_.Show(done);
      status_ = pairs_[n % 2].Read(in_, n);
      Publish(status_.ok() ? n + 1 : kStopped);
      if (!status_.ok()) return;
    }
  }

  void CountAll(JointHistogram& histogram) {
    for (int32_t n = 0; n < in_.x.count; ++n) {
      if (WaitFor(read_, [n](int32_t read) { return read > n; }) == kStopped) return;
      pairs_[n % 2].CountInto(histogram);
      counted_.store(n + 1, std::memory_order_release);
      counted_.notify_all();
    }
  }

  // The reading's outcome, once both sides are done.
  Status& status() { return status_; }

 private:
  static constexpr int32_t kStopped = INT32_MAX;

  void Publish(int32_t read) {
    read_.store(read, std::memory_order_release);
    read_.notify_all();
  }

  SliceReader& in_;
  FramePair* pairs_;
  SliceProgress& progress_;
  Status status_;
  std::atomic<int32_t> read_{0};     // pairs read so far, or kStopped
  std::atomic<int32_t> counted_{0};  // pairs counted so far
};

// False when no thread could be started; nothing has been read then.
bool CountReadingAhead(SliceReader& in, FramePair* pairs, JointHistogram& histogram, SliceProgress& progress,
                       Status& status) {
  ReadAhead ahead(in, pairs, progress);
  std::thread reader;
  try {
    reader = std::thread([&ahead] { ahead.ReadAll(); });
  } catch (const std::exception&) {
    return false;
  }
  ahead.CountAll(histogram);
  reader.join();
  status = std::move(ahead.status());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) ExitWithFailure(Status::Failure("usage : stackcount xDir xBase xStep xPels yDir yBase yStep yPels"));
  StderrWarnings warnings;
  Series x, y;
  ExitIfFailed(ListSeries(argv[1], x, warnings));
  ExitIfFailed(ListSeries(argv[5], y, warnings));
  if (x.width != y.width || x.height != y.height || x.count != y.count) {
    ExitWithFailure(Status::Failure("image size not match."));
  }
  const AxisArguments axes = ParseAxisArguments(argv);
  ExitIfFailed(CheckAxes(axes));

  FramePair pairs[2];
  JointHistogram histogram;
  if (!pairs[0].Allocate(x.width, x.height) || !histogram.Allocate(axes.x, axes.y)) {
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  SliceProgress progress(x.count);
  SliceReader in(x, y);
  Status read;
  const bool ahead = x.count > 1 && AffordSecondPair(x.width, x.height) && pairs[1].Allocate(x.width, x.height);
  if (!ahead || !CountReadingAhead(in, pairs, histogram, progress, read)) {
    read = CountInTurn(in, pairs[0], histogram, progress);
  }
  ExitIfFailed(read);
  SliceProgress::Erase();
  ExitIfFailed(histogram.Write());
  return 0;
}
