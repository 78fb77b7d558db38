#include "streaming_count.h"

#include <algorithm>
#include <system_error>

#include "large_block.h"

namespace {

// The decoding thread keeps counters of its own only when they are cheap to
// have and to add up.
constexpr uint64_t kOwnCountersCells = uint64_t{1} << 20;

// Set in `produced_` when no more rows will come; changing the value is what
// wakes a waiting worker.
constexpr int64_t kFinished = int64_t{1} << 62;

}  // namespace

StreamingCount::StreamingCount(JointHistogram& histogram, const Axis& x, const Axis& y, const uint16_t* xSamples,
                               int32_t width, const std::atomic<int32_t>* xRowsReady)
    : histogram_(histogram), xSamples_(xSamples), xRowsReady_(xRowsReady), width_(static_cast<size_t>(width)) {
  if (std::thread::hardware_concurrency() < 2) return;
  // Up to 64 rows in about 2 MiB, and the row each slot holds.
  ringLength_ = std::clamp<int64_t>(static_cast<int64_t>((uint64_t{2} << 20) / (2 * width_)), 1, 64);
  const uint64_t rowBytes = width_ * sizeof(uint16_t);
  // One block: the row number of each slot first (for alignment), then the
  // ring, then this thread's own row.
  const uint64_t rowNumbersBytes = static_cast<uint64_t>(ringLength_) * sizeof(int32_t);
  ringBytes_ = rowNumbersBytes + static_cast<uint64_t>(ringLength_ + 1) * rowBytes;
  auto* block = static_cast<uint8_t*>(AllocateLarge(ringBytes_, 1));
  if (block == nullptr) return;
  ringRows_ = reinterpret_cast<int32_t*>(block);
  ring_ = reinterpret_cast<uint16_t*>(block + rowNumbersBytes);
  ownRow_ = ring_ + static_cast<size_t>(ringLength_) * width_;
  const uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  if (cells <= kOwnCountersCells) {
    own_ = std::make_unique<JointHistogram>();
    if (!own_->Allocate(x, y)) own_.reset();
  }
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No worker: the caller counts on its own thread.
    ReleaseLarge(ringRows_, ringBytes_, 1);
    ringRows_ = nullptr;
    ring_ = nullptr;
  }
}

StreamingCount::~StreamingCount() {
  Finish();
  ReleaseLarge(ringRows_, ringBytes_, 1);
}

const uint16_t* StreamingCount::XRow(int32_t r) const {
  WaitForRow(*xRowsReady_, r);
  return xSamples_ + static_cast<size_t>(r) * width_;
}

uint16_t* StreamingCount::RowBuffer(int32_t) {
  const int64_t k = produced_.load(std::memory_order_relaxed);
  ownTurn_ = own_ != nullptr && k - consumed_.load(std::memory_order_acquire) >= ringLength_ / 2;
  if (ownTurn_) return ownRow_;
  for (int64_t done = consumed_.load(std::memory_order_acquire); k - done >= ringLength_;
       done = consumed_.load(std::memory_order_acquire)) {
    consumed_.wait(done, std::memory_order_acquire);
  }
  return ring_ + static_cast<size_t>(k % ringLength_) * width_;
}

void StreamingCount::RowReady(int32_t r) {
  if (ownTurn_) {
    own_->CountRow(XRow(r), ownRow_, width_);
    return;
  }
  const int64_t k = produced_.load(std::memory_order_relaxed);
  ringRows_[k % ringLength_] = r;
  produced_.store(k + 1, std::memory_order_release);
  produced_.notify_one();
}

void StreamingCount::Work() {
  for (int64_t k = 0;; ++k) {
    int64_t produced = produced_.load(std::memory_order_acquire);
    while ((produced & ~kFinished) <= k) {
      if ((produced & kFinished) != 0) return;
      produced_.wait(produced, std::memory_order_acquire);
      produced = produced_.load(std::memory_order_acquire);
    }
    const size_t slot = static_cast<size_t>(k % ringLength_);
    histogram_.CountRow(XRow(ringRows_[slot]), ring_ + slot * width_, width_);
    consumed_.store(k + 1, std::memory_order_release);
    consumed_.notify_one();
  }
}

void StreamingCount::Finish() {
  if (finished_ || !worker_.joinable()) return;
  finished_ = true;
  produced_.fetch_or(kFinished, std::memory_order_release);
  produced_.notify_one();
  worker_.join();
  if (own_) histogram_.Add(*own_);
}
