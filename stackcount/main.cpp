// stackcount: the joint histogram of two series of slice images.
//
//   stackcount xDir xBase xStep xPels yDir yBase yStep yPels
//
// Every image of a directory is a slice of its series; the slices of each
// series are taken in byte order of their names and slice n of X is paired
// with slice n of Y.  Each slice is read into a frame of the series' largest
// size, zeros around it, and all pairs are counted into one histogram.
//
// With more frame pairs, several threads read the next slice pairs while
// this one counts.  Each slice pair's warnings and failure are held until
// this thread takes the pair in slice order, and counting writes nothing, so
// standard error is what a run in turn would give.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "axis_arguments.h"
#include "csi.h"
#include "joint_histogram.h"
#include "machine_threads.h"
#include "messages.h"
#include "progress.h"
#include "rsi.h"

using namespace qs;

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

  SliceReader(const Series& xs, const Series& ys) : x(xs), y(ys) {}
};

struct FramePair {
  ImageBlock x;
  ImageBlock y;

  bool Allocate(int32_t width, int32_t height) { return x.Allocate(width, height) && y.Allocate(width, height); }
  Status Read(SliceReader& in, int32_t n, WarningSink& warnings) {
    Status read = ReadSliceImage(in.reader, in.x.slices[static_cast<size_t>(n)].c_str(), x, warnings);
    if (!read.ok()) return read;
    return ReadSliceImage(in.reader, in.y.slices[static_cast<size_t>(n)].c_str(), y, warnings);
  }
  // Both frames are one block of the same shape, so the pair is one run.
  void CountInto(JointHistogram& histogram) const { histogram.CountRow(x.Row(0), y.Row(0), x.size()); }
};

// Extra frame pairs cost memory for speed only, so together they take at
// most this much.
constexpr uint64_t kLargestExtraPairs = uint64_t{512} << 20;

// Frame pairs in all: one, and one more for each thread that can read into
// one while this thread counts, within the memory for extra pairs.
int32_t FramePairsWanted(int32_t width, int32_t height, int32_t slices, unsigned threads) {
  const uint64_t pairBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2 * sizeof(uint16_t);
  const uint64_t affordable = kLargestExtraPairs / std::max<uint64_t>(pairBytes, 1);
  const uint64_t extra = std::min<uint64_t>({affordable, threads, static_cast<uint64_t>(slices) - 1});
  return static_cast<int32_t>(1 + extra);
}

Status CountInTurn(SliceReader& in, FramePair& pair, JointHistogram& histogram, SliceProgress& progress) {
  StderrWarnings warnings;
  for (int32_t n = 0; n < in.x.count; ++n) {
    progress.Show(n);
    Status read = pair.Read(in, n, warnings);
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

// A frame pair with what reading the slice pair in it gave.
struct Slot {
  FramePair pair;
  HeldWarnings warnings;
  Status status;
  std::atomic<int32_t> filled{0};  // the slice pair held, plus one, once read
};

// Slice pairs read by several threads at once, each with a reader of its
// own; pair n goes to slot n % slots.  This thread takes the slots in slice
// order: it writes pair n's held warnings, stops at its failure, counts it
// and frees the slot for pair n + slots.  Every message thus comes out as a
// run in turn would give it, and nothing of the pairs after a failed one.
// A reader waits while its slot holds a pair not yet counted, never while
// holding the pair that this thread waits for, since pairs are claimed in
// order.
class ParallelSlices {
 public:
  ParallelSlices(const Series& x, const Series& y, std::vector<std::unique_ptr<Slot>>& slots)
      : x_(x), y_(y), slots_(slots) {}
  ~ParallelSlices() { Stop(); }
  ParallelSlices(const ParallelSlices&) = delete;
  ParallelSlices& operator=(const ParallelSlices&) = delete;

  // False when no reader could be started; nothing has been read then.
  // Each reader is had before its thread starts, so that a slice pair once
  // claimed is always read.
  bool Start(unsigned readers) {
    for (unsigned i = 0; i < readers; ++i) {
      try {
        readers_.push_back(std::make_unique<SliceReader>(x_, y_));
        SliceReader* in = readers_.back().get();
        threads_.emplace_back([this, in] { ReadAll(*in); });
      } catch (const std::exception&) {
        break;
      }
    }
    return !threads_.empty();
  }

  Status CountAll(JointHistogram& histogram, SliceProgress& progress) {
    const auto slots = static_cast<int32_t>(slots_.size());
    for (int32_t n = 0; n < x_.count; ++n) {
      progress.Show(n);
      Slot& slot = *slots_[static_cast<size_t>(n % slots)];
      WaitFor(slot.filled, [n](int32_t filled) { return filled == n + 1; });
      WriteMessageText(slot.warnings.Take());
      if (!slot.status.ok()) return std::move(slot.status);
      slot.pair.CountInto(histogram);
      counted_.store(n + 1, std::memory_order_release);
      counted_.notify_all();
    }
    return Status();
  }

 private:
  void Stop() {
    stop_.store(true, std::memory_order_release);
    counted_.store(INT32_MAX, std::memory_order_release);
    counted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void ReadAll(SliceReader& in) {
    const auto slots = static_cast<int32_t>(slots_.size());
    while (!stop_.load(std::memory_order_acquire)) {
      const int32_t n = next_.fetch_add(1, std::memory_order_relaxed);
      if (n >= x_.count) return;
      WaitFor(counted_, [n, slots](int32_t counted) { return n - counted < slots; });
      if (stop_.load(std::memory_order_acquire)) return;
      Slot& slot = *slots_[static_cast<size_t>(n % slots)];
      slot.status = slot.pair.Read(in, n, slot.warnings);
      slot.filled.store(n + 1, std::memory_order_release);
      slot.filled.notify_all();
    }
  }

  const Series& x_;
  const Series& y_;
  std::vector<std::unique_ptr<Slot>>& slots_;
  std::vector<std::unique_ptr<SliceReader>> readers_;
  std::vector<std::thread> threads_;
  std::atomic<int32_t> next_{0};     // the next pair to claim
  std::atomic<int32_t> counted_{0};  // pairs counted so far
  std::atomic<bool> stop_{false};
};

// Counts with the given slots (two at least) when a reader starts; false
// when none does, with nothing read.
bool CountInParallel(const Series& x, const Series& y, std::vector<std::unique_ptr<Slot>>& slots, unsigned threads,
                     JointHistogram& histogram, SliceProgress& progress, Status& status) {
  ParallelSlices slices(x, y, slots);
  if (!slices.Start(std::min(threads, static_cast<unsigned>(slots.size() - 1)))) return false;
  status = slices.CountAll(histogram, progress);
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

  // The first slot's pair is the one that must be had; the others are
  // taken when they can be.
  std::vector<std::unique_ptr<Slot>> slots;
  slots.push_back(std::make_unique<Slot>());
  JointHistogram histogram;
  if (!slots[0]->pair.Allocate(x.width, x.height) || !histogram.Allocate(axes.x, axes.y)) {
    ExitWithFailure(Status::Failure("memory allocation error."));
  }
  const unsigned threads = MachineThreads();
  const int32_t wanted = FramePairsWanted(x.width, x.height, x.count, threads);
  while (static_cast<int32_t>(slots.size()) < wanted) {
    auto slot = std::make_unique<Slot>();
    if (!slot->pair.Allocate(x.width, x.height)) break;
    slots.push_back(std::move(slot));
  }
  SliceProgress progress(x.count);
  Status read;
  if (slots.size() < 2 || !CountInParallel(x, y, slots, threads, histogram, progress, read)) {
    SliceReader in(x, y);
    read = CountInTurn(in, slots[0]->pair, histogram, progress);
  }
  ExitIfFailed(read);
  SliceProgress::Erase();
  ExitIfFailed(histogram.Write());
  return 0;
}
