// Strips decoded on worker threads, shown in order.
//
// The strips are handed out in runs ("chunks") of about kChunkBytes of
// decoded rows, in order, to workers that each have a ReadState and a window
// of their own and share only the file descriptor (pread keeps no offset).
// A worker decodes a chunk into one of a fixed number of slots, keeping the
// chunk's warnings and its failure there; the calling thread takes the
// chunks in order, passes the warnings on, copies the rows to the target and
// stops at the first failed chunk.  A worker waits while every slot holds a
// chunk not yet taken, and never while it holds the chunk that the calling
// thread waits for, since chunks are claimed in order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "large_block.h"
#include "ordered_pipeline.h"
#include "tiff_input.h"

namespace qs {

namespace tiff {

namespace {

// Decoded bytes per chunk: enough to make the hand-over cheap, small enough
// that the slots stay a few MiB.
constexpr uint64_t kChunkBytes = uint64_t{256} << 10;
// A strip larger than this is not worth a slot of its own: such an image is
// decoded on the calling thread.
constexpr uint64_t kLargestStripBytes = uint64_t{8} << 20;
// Every worker has a window; this many keep the memory of one read small.
constexpr unsigned kMostWorkers = 8;

// Warnings of one chunk, in order.
class ChunkWarnings final : public WarningSink {
 public:
  void Warning(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// A decoded chunk.
struct Slot {
  uint16_t* rows = nullptr;
  uint32_t rowsDone = 0;
  ChunkWarnings warnings;
  bool failed = false;
  std::string failure;
};

// Rows firstRow onwards of the image, in a slot.
class SlotRows final : public RowTarget {
 public:
  SlotRows(Slot& slot, uint32_t firstRow, uint32_t width) : slot_(slot), firstRow_(firstRow), width_(width) {}
  bool Allocate(int32_t, int32_t) override { return true; }
  uint16_t* Row(int32_t r) override {
    return slot_.rows + static_cast<size_t>(static_cast<uint32_t>(r) - firstRow_) * width_;
  }
  void RowDone(int32_t) override { ++slot_.rowsDone; }

 private:
  Slot& slot_;
  uint32_t firstRow_;
  size_t width_;
};

// Decodes chunk c (strips c * stripsPerChunk onwards) into a slot with a
// worker's own window; only the file descriptor (and mapping) is shared.
void DecodeChunk(const ReadState& shared, const Layout& layout, uint32_t stripsPerChunk, Storage& storage, uint32_t c,
                 Slot& slot) {
  slot.rowsDone = 0;
  slot.warnings.lines.clear();
  ReadState s;
  s.storage = &storage;
  s.path = shared.path;
  s.warnings = &slot.warnings;
  s.fd = shared.fd;
  s.mapped = shared.mapped;
  s.mappedSize = shared.mappedSize;
  s.bigEndian = layout.bigEndian;
  s.byte = layout.byte;
  const uint32_t first = c * stripsPerChunk;
  const uint32_t end = std::min(layout.strips, first + stripsPerChunk);
  for (uint32_t k = first; k < end; ++k) {
    s.readEnd = std::max(s.readEnd, uint64_t{layout.offsets[k]} + layout.counts[k]);
  }
  SlotRows rows(slot, first * layout.rowsPerStrip, layout.width);
  DecodeStrips(s, layout, first, end, rows);
  slot.failed = s.failed;
  slot.failure = std::move(s.failure);
}

}  // namespace

bool DecodeStripsInParallel(ReadState& s, const Layout& layout, RowTarget& target, unsigned threads) {
  const uint64_t stripBytes = uint64_t{layout.rowsPerStrip} * layout.width * sizeof(uint16_t);
  if (layout.strips < 2 || stripBytes > kLargestStripBytes) return false;
  threads = std::min(threads, kMostWorkers);
  // At least four chunks a worker where there are strips enough, so that
  // the workers finish close together.
  const auto stripsPerChunk = static_cast<uint32_t>(
      std::clamp<uint64_t>(kChunkBytes / stripBytes, 1, std::max<uint64_t>(1, layout.strips / (4 * threads))));
  const uint32_t chunks = (layout.strips + stripsPerChunk - 1) / stripsPerChunk;
  const unsigned workers = std::min(threads, chunks);
  // Two slots a worker, in one block.
  const size_t chunkSamples = size_t{stripsPerChunk} * layout.rowsPerStrip * layout.width;
  std::vector<Slot> slots(2 * workers);
  const LargeBlock<uint16_t> block(static_cast<uint64_t>(chunkSamples) * slots.size());
  if (!block) return false;
  std::vector<Slot*> order;
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].rows = block.get() + i * chunkSamples;
    order.push_back(&slots[i]);
  }
  OrderedPipeline<Slot, Storage> pipeline(std::move(order), chunks);
  const bool started = pipeline.Start(
      workers, [] { return std::make_unique_for_overwrite<Storage>(); },
      [&s, &layout, stripsPerChunk](Storage& storage, uint32_t c, Slot& slot) {
        DecodeChunk(s, layout, stripsPerChunk, storage, c, slot);
      });
  if (!started) return false;
  // Every chunk goes to the target and the warning sink of s, in order, up
  // to the first failure, which is left in s.
  const size_t rowSamples = layout.width;
  pipeline.Run([&](uint32_t c, Slot& slot) {
    for (const std::string& line : slot.warnings.lines) s.warnings->Warning(line);
    const uint32_t firstRow = c * stripsPerChunk * layout.rowsPerStrip;
    for (uint32_t i = 0; i < slot.rowsDone; ++i) {
      const auto r = static_cast<int32_t>(firstRow + i);
      std::memcpy(target.Row(r), slot.rows + i * rowSamples, rowSamples * sizeof(uint16_t));
      target.RowDone(r);
    }
    if (!slot.failed) return true;
    s.failed = true;
    s.failure = std::move(slot.failure);
    return false;
  });
  return true;
}

}  // namespace tiff

}  // namespace qs
