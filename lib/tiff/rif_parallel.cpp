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
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "large_block.h"
#include "rif_input.h"

namespace qs {

namespace rif {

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

// A decoded chunk, or one being decoded.
struct Slot {
  uint16_t* rows = nullptr;
  uint32_t rowsDone = 0;
  ChunkWarnings warnings;
  bool failed = false;
  std::string failure;
  std::atomic<uint32_t> filled{0};  // the chunk held, plus one, once complete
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

class ParallelStrips {
 public:
  ParallelStrips(const ReadState& s, const Layout& layout, uint32_t stripsPerChunk, unsigned slots)
      : s_(s),
        layout_(layout),
        stripsPerChunk_(stripsPerChunk),
        chunks_((layout.strips + stripsPerChunk - 1) / stripsPerChunk),
        chunkSamples_(size_t{stripsPerChunk} * layout.rowsPerStrip * layout.width),
        slots_(slots) {}
  ~ParallelStrips() {
    Stop();
    ReleaseLarge(block_, blockSamples_, sizeof(uint16_t));
  }
  ParallelStrips(const ParallelStrips&) = delete;
  ParallelStrips& operator=(const ParallelStrips&) = delete;

  // False when the slots cannot be had or no worker can start.
  bool Start(unsigned workers) {
    blockSamples_ = static_cast<uint64_t>(chunkSamples_) * slots_.size();
    block_ = static_cast<uint16_t*>(AllocateLarge(blockSamples_, sizeof(uint16_t)));
    if (block_ == nullptr) return false;
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].rows = block_ + i * chunkSamples_;
    // Each worker's window is had before it starts, so that a worker that
    // runs has all it needs: chunks once claimed are always decoded.
    storages_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        storages_.push_back(std::make_unique<Storage>());
        Storage* storage = storages_.back().get();
        workers_.emplace_back([this, storage] { Work(*storage); });
      } catch (const std::exception&) {
        break;
      }
    }
    return !workers_.empty();
  }

  // Hands every chunk to the target and the warning sink of s, in order, up
  // to the first failure, which is left in s.
  void Deliver(ReadState& s, RowTarget& target) {
    const size_t rowSamples = layout_.width;
    for (uint32_t c = 0; c < chunks_; ++c) {
      Slot& slot = slots_[c % slots_.size()];
      for (uint32_t v = slot.filled.load(std::memory_order_acquire); v != c + 1;
           v = slot.filled.load(std::memory_order_acquire)) {
        slot.filled.wait(v, std::memory_order_acquire);
      }
      for (const std::string& line : slot.warnings.lines) s.warnings->Warning(line);
      const uint32_t firstRow = c * stripsPerChunk_ * layout_.rowsPerStrip;
      for (uint32_t i = 0; i < slot.rowsDone; ++i) {
        const auto r = static_cast<int32_t>(firstRow + i);
        std::memcpy(target.Row(r), slot.rows + i * rowSamples, rowSamples * sizeof(uint16_t));
        target.RowDone(r);
      }
      if (slot.failed) {
        s.failed = true;
        s.failure = std::move(slot.failure);
        return;
      }
      taken_.store(c + 1, std::memory_order_release);
      taken_.notify_all();
    }
  }

 private:
  void Stop() {
    stop_.store(true, std::memory_order_release);
    taken_.store(UINT32_MAX, std::memory_order_release);
    taken_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  void Work(Storage& storage) {
    while (!stop_.load(std::memory_order_acquire)) {
      const uint32_t c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks_) return;
      const uint64_t slots = slots_.size();
      for (uint32_t t = taken_.load(std::memory_order_acquire); c >= t + slots;
           t = taken_.load(std::memory_order_acquire)) {
        taken_.wait(t, std::memory_order_acquire);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      Decode(c, slots_[c % slots], storage);
    }
  }

  void Decode(uint32_t c, Slot& slot, Storage& storage) {
    slot.rowsDone = 0;
    slot.warnings.lines.clear();
    slot.failed = false;
    ReadState s;
    s.storage = &storage;
    s.path = s_.path;
    s.warnings = &slot.warnings;
    s.fd = s_.fd;
    s.bigEndian = layout_.bigEndian;
    s.byte = layout_.byte;
    const uint32_t first = c * stripsPerChunk_;
    const uint32_t end = std::min(layout_.strips, first + stripsPerChunk_);
    for (uint32_t k = first; k < end; ++k) {
      s.readEnd = std::max(s.readEnd, uint64_t{layout_.offsets[k]} + layout_.counts[k]);
    }
    SlotRows rows(slot, first * layout_.rowsPerStrip, layout_.width);
    DecodeStrips(s, layout_, first, end, rows);
    slot.failed = s.failed;
    slot.failure = std::move(s.failure);
    slot.filled.store(c + 1, std::memory_order_release);
    slot.filled.notify_all();
  }

  const ReadState& s_;
  const Layout& layout_;
  const uint32_t stripsPerChunk_;
  const uint32_t chunks_;
  const size_t chunkSamples_;
  std::vector<Slot> slots_;
  uint16_t* block_ = nullptr;
  uint64_t blockSamples_ = 0;
  std::vector<std::unique_ptr<Storage>> storages_;
  std::vector<std::thread> workers_;
  std::atomic<uint32_t> next_{0};   // the next chunk to claim
  std::atomic<uint32_t> taken_{0};  // chunks taken by the calling thread
  std::atomic<bool> stop_{false};
};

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
  ParallelStrips strips(s, layout, stripsPerChunk, 2 * workers);
  if (!strips.Start(workers)) return false;
  strips.Deliver(s, target);
  return true;
}

}  // namespace rif

}  // namespace qs
