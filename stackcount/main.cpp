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
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "axis_arguments.h"
#include "csi.h"
#include "error.h"
#include "joint_histogram.h"
#include "progress.h"
#include "rsi.h"

namespace {

struct Series {
  std::vector<std::string> slices;
  int32_t width = 0;
  int32_t height = 0;
  int32_t count = 0;
};

Series ListSeries(const char* directory) {
  Series s;
  s.slices = CheckSliceImages(directory, "-", &s.width, &s.height, &s.count, nullptr);
  return s;
}

struct FramePair {
  ImageBlock x;
  ImageBlock y;

  bool Allocate(int32_t width, int32_t height) { return x.Allocate(width, height) && y.Allocate(width, height); }
  void Read(const Series& xs, const Series& ys, int32_t n) {
    ReadSliceImage(xs.slices[n].c_str(), x);
    ReadSliceImage(ys.slices[n].c_str(), y);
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

void CountInTurn(const Series& x, const Series& y, FramePair& pair, JointHistogram& histogram,
                 SliceProgress& progress) {
  for (int32_t n = 0; n < x.count; ++n) {
    progress.Show(n);
    pair.Read(x, y, n);
    pair.CountInto(histogram);
  }
}

// Pair n is read into pairs[n % 2]; the reader waits while both hold pairs
// not yet counted.
class ReadAhead {
 public:
  ReadAhead(const Series& x, const Series& y, FramePair* pairs, SliceProgress& progress)
      : x_(x), y_(y), pairs_(pairs), progress_(progress) {}

  void ReadAll() {
    for (int32_t n = 0; n < x_.count; ++n) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return n - counted_ < 2; });
      const int32_t done = counted_;
      lock.unlock();
      progress_.Show(done);
      pairs_[n % 2].Read(x_, y_, n);
      lock.lock();
      read_ = n + 1;
      changed_.notify_all();
    }
  }

  void CountAll(JointHistogram& histogram) {
    for (int32_t n = 0; n < x_.count; ++n) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return read_ > n; });
      lock.unlock();
      pairs_[n % 2].CountInto(histogram);
      lock.lock();
      counted_ = n + 1;
      changed_.notify_all();
    }
  }

 private:
  const Series& x_;
  const Series& y_;
  FramePair* pairs_;
  SliceProgress& progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t read_ = 0;     // pairs read so far
  int32_t counted_ = 0;  // pairs counted so far
};

// False when no thread could be started; nothing has been read then.
bool CountReadingAhead(const Series& x, const Series& y, FramePair* pairs, JointHistogram& histogram,
                       SliceProgress& progress) {
  ReadAhead ahead(x, y, pairs, progress);
  std::thread reader;
  try {
    reader = std::thread([&ahead] { ahead.ReadAll(); });
  } catch (const std::exception&) {
    return false;
  }
  ahead.CountAll(histogram);
  reader.join();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Error("usage : stackcount xDir xBase xStep xPels yDir yBase yStep yPels");
  const Series x = ListSeries(argv[1]);
  const Series y = ListSeries(argv[5]);
  if (x.width != y.width || x.height != y.height || x.count != y.count) Error("image size not match.");
  const AxisArguments axes = ParseAxisArguments(argv);
  CheckAxes(axes);

  FramePair pairs[2];
  JointHistogram histogram;
  if (!pairs[0].Allocate(x.width, x.height) || !histogram.Allocate(axes.x, axes.y)) {
    Error("memory allocation error.");
  }
  SliceProgress progress(x.count);
  const bool ahead = x.count > 1 && AffordSecondPair(x.width, x.height) && pairs[1].Allocate(x.width, x.height);
  if (!ahead || !CountReadingAhead(x, y, pairs, histogram, progress)) {
    CountInTurn(x, y, pairs[0], histogram, progress);
  }
  SliceProgress::Erase();
  histogram.Write();
  return 0;
}
