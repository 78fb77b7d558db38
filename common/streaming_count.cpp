/*
 * Spreads the counting of row pairs over one or two worker threads, fed by the decoding thread.
 * The producer calls RowBuffer, fills the row and calls RowReady, in row order; row r goes to lane
 * r % lanes, where Work pairs it with X row r. Two atomic counters per lane pass ring slots back
 * and forth without a lock. The histogram is complete only after Finish has joined the workers and
 * merged their counters.
 */
#include "streaming_count.h"

#include <algorithm>

#include "large_block.h"

// One worker: a ring of Y rows from the producer, and counters of its own
// (the shared histogram for the first lane).
struct StreamingCount::Lane {
  ~Lane() { ReleaseLarge(ring, ringBytes, 1); }
  uint16_t* ring = nullptr;
  uint64_t ringBytes = 0;
  // Both count rows within the lane: the producer writes slot k % ring_ before produced passes k,
  // and may reuse it once consumed has passed k.
  std::atomic<int64_t> produced{0};
  std::atomic<int64_t> consumed{0};
  JointHistogram* histogram = nullptr;
  std::unique_ptr<JointHistogram> own;
  int64_t index = 0;
  std::thread thread;
};

namespace {

// Two lanes when a second set of counters is cheap to have and to add up.
constexpr uint64_t kSecondLaneCells = uint64_t{1} << 20;

// Set in a lane's `produced` when no more rows will come; changing the value
// is what wakes a waiting worker.
constexpr int64_t kFinished = int64_t{1} << 62;

}  // namespace

StreamingCount::StreamingCount(JointHistogram& histogram, const Axis& x, const Axis& y, const uint16_t* xSamples,
                               int32_t width)
    : xSamples_(xSamples), width_(static_cast<size_t>(width)) {
  const uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  const int lanes = cells <= kSecondLaneCells && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
  // A ring of up to 32 rows in about 1 MiB.
  ring_ = std::clamp<int64_t>(static_cast<int64_t>((uint64_t{1} << 20) / (2 * width_)), 1, 32);
  for (int i = 0; i < lanes; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->index = i;
    lane->ringBytes = static_cast<uint64_t>(ring_) * width_ * sizeof(uint16_t);
    lane->ring = static_cast<uint16_t*>(AllocateLarge(lane->ringBytes, 1));
    // Failing on the second lane leaves the first in use; failing on the first leaves lanes_
    // empty, so ok() is false.
    if (lane->ring == nullptr) break;
    if (i == 0) {
      lane->histogram = &histogram;
    } else {
      lane->own = std::make_unique<JointHistogram>();
      if (!lane->own->Allocate(x, y)) break;
      lane->histogram = lane->own.get();
    }
    lanes_.push_back(std::move(lane));
  }
  // Threads start only after the lane list is final, because Work takes its stride from
  // lanes_.size().
  for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { Work(*l); });
}

bool StreamingCount::ok() const { return !lanes_.empty(); }

StreamingCount::~StreamingCount() { Finish(); }

uint16_t* StreamingCount::RowBuffer(int32_t r) {
  Lane& lane = *lanes_[static_cast<size_t>(r) % lanes_.size()];
  const int64_t k = r / static_cast<int64_t>(lanes_.size());
  // With a ring of 32, lane row 32 reuses slot 0 and so waits until consumed is at least 1.
  for (int64_t done = lane.consumed.load(std::memory_order_acquire); k - done >= ring_;
       done = lane.consumed.load(std::memory_order_acquire)) {
    lane.consumed.wait(done, std::memory_order_acquire);
  }
  return lane.ring + static_cast<size_t>(k % ring_) * width_;
}

void StreamingCount::RowReady(int32_t r) {
  Lane& lane = *lanes_[static_cast<size_t>(r) % lanes_.size()];
  lane.produced.store(r / static_cast<int64_t>(lanes_.size()) + 1, std::memory_order_release);
  lane.produced.notify_one();
}

void StreamingCount::Work(Lane& lane) {
  const int64_t stride = static_cast<int64_t>(lanes_.size());
  for (int64_t k = 0;; ++k) {
    int64_t produced = lane.produced.load(std::memory_order_acquire);
    // The count without the flag is tested first, so rows already handed over are still counted
    // after Finish sets the flag.
    while ((produced & ~kFinished) <= k) {
      if ((produced & kFinished) != 0) return;
      lane.produced.wait(produced, std::memory_order_acquire);
      produced = lane.produced.load(std::memory_order_acquire);
    }
    // Inverts the split in RowBuffer: with two lanes, row 5 is k = 2 in lane 1, and 2 * 2 + 1 = 5.
    const int64_t row = k * stride + lane.index;
    lane.histogram->CountRow(xSamples_ + static_cast<size_t>(row) * width_,
                             lane.ring + static_cast<size_t>(k % ring_) * width_, width_);
    lane.consumed.store(k + 1, std::memory_order_release);
    lane.consumed.notify_one();
  }
}

void StreamingCount::Finish() {
  if (finished_) return;
  finished_ = true;
  for (auto& lane : lanes_) {
    // Or-ing the flag in keeps the row count in the lower bits.
    lane->produced.fetch_or(kFinished, std::memory_order_release);
    lane->produced.notify_one();
    lane->thread.join();
  }
  for (size_t i = 1; i < lanes_.size(); ++i) lanes_[0]->histogram->Add(*lanes_[i]->histogram);
}
