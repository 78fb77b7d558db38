#include "slice_pairs.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "ordered_pipeline.h"
#include "parallel_tasks.h"
#include "slice_reader.h"

namespace qs {

namespace {

struct FramePair {
  ImageBlock x;
  ImageBlock y;

  bool Allocate(int32_t width, int32_t height) { return x.Allocate(width, height) && y.Allocate(width, height); }
  Status Read(TiffReader& reader, const std::string& xPath, const std::string& yPath, WarningSink& warnings) {
    Status read = ReadSliceImage(reader, xPath.c_str(), x, warnings);
    if (!read.ok()) return read;
    return ReadSliceImage(reader, yPath.c_str(), y, warnings);
  }
  // Both frames are one block of the same shape, so the pair is one run,
  // counted a piece at a time when it may be stopped; false when stopped.
  bool CountInto(JointHistogram& histogram, const std::atomic<bool>* stop) const {
    const size_t n = x.size();
    if (stop == nullptr) {
      histogram.CountRow(x.Row(0), y.Row(0), n);
      return true;
    }
    for (size_t at = 0; at < n; at += kPiece) {
      if (StopRaised(stop)) return false;
      histogram.CountRow(x.Row(0) + at, y.Row(0) + at, std::min(kPiece, n - at));
    }
    return true;
  }

  // Positions counted between looks at the stop flag: a few milliseconds.
  static constexpr size_t kPiece = size_t{1} << 20;
};

// A frame pair with what reading the slice pair in it gave.
struct Slot {
  FramePair pair;
  HeldWarnings warnings;
  Status status;
};

// Extra frame pairs cost memory for speed only, so together they take at
// most this much.
constexpr uint64_t kLargestExtraPairs = uint64_t{512} << 20;

// Frame pairs in all: one, and one more for each thread that can read into
// one while this thread counts, within the memory for extra pairs.
size_t FramePairsWanted(int32_t width, int32_t height, size_t slices, unsigned threads) {
  const uint64_t pairBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2 * sizeof(uint16_t);
  const uint64_t affordable = kLargestExtraPairs / std::max<uint64_t>(pairBytes, 1);
  const uint64_t extra = std::min<uint64_t>({affordable, threads, slices > 0 ? slices - 1 : 0});
  return static_cast<size_t>(1 + extra);
}

}  // namespace

Status CountSlicePairs(const std::vector<std::string>& xSlices, const std::vector<std::string>& ySlices, int32_t width,
                       int32_t height, unsigned threads, JointHistogram& histogram, WarningSink& warnings,
                       const std::function<void(int32_t)>& beforePair, const std::atomic<bool>* stop) {
  const auto count = static_cast<uint32_t>(std::min(xSlices.size(), ySlices.size()));
  const auto before = [&beforePair](uint32_t n) {
    if (beforePair) beforePair(static_cast<int32_t>(n));
  };
  // The first slot's pair is the one that must be had; the others are
  // taken when they can be.
  std::vector<std::unique_ptr<Slot>> slots;
  slots.push_back(std::make_unique<Slot>());
  if (!slots[0]->pair.Allocate(width, height)) return Status::OutOfMemory();
  const size_t wanted = FramePairsWanted(width, height, count, threads);
  while (slots.size() < wanted) {
    auto slot = std::make_unique<Slot>();
    if (!slot->pair.Allocate(width, height)) break;
    slots.push_back(std::move(slot));
  }

  if (slots.size() >= 2) {
    std::vector<Slot*> order;
    for (auto& slot : slots) order.push_back(slot.get());
    OrderedPipeline<Slot, TiffReader> pipeline(std::move(order), count);
    const bool started = pipeline.Start(
        std::min(threads, static_cast<unsigned>(slots.size() - 1)), [] { return std::make_unique<TiffReader>(); },
        [&](TiffReader& reader, uint32_t n, Slot& slot) {
          slot.status = slot.pair.Read(reader, xSlices[n], ySlices[n], slot.warnings);
        });
    if (started) {
      Status status;
      pipeline.Run(
          [&](uint32_t, Slot& slot) {
            slot.warnings.PassTo(warnings);
            if (!slot.status.ok()) {
              status = std::move(slot.status);
              return false;
            }
            if (StopRaised(stop) || !slot.pair.CountInto(histogram, stop)) {
              status = Status::Stopped();
              return false;
            }
            return true;
          },
          before);
      return status;
    }
  }

  // In turn, on this thread.
  TiffReader reader;
  FramePair& pair = slots[0]->pair;
  for (uint32_t n = 0; n < count; ++n) {
    before(n);
    if (StopRaised(stop)) return Status::Stopped();
    Status read = pair.Read(reader, xSlices[n], ySlices[n], warnings);
    if (!read.ok()) return read;
    if (!pair.CountInto(histogram, stop)) return Status::Stopped();
  }
  return Status();
}

}  // namespace qs
