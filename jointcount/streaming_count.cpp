#include "streaming_count.h"

#include <algorithm>

#include "large_block.h"

namespace {

// Ring rows in about this many bytes, and at most kMostRows of them.
constexpr uint64_t kRingBytes = uint64_t{1} << 20;
constexpr int32_t kMostRows = 64;

// Waits until `counter`, changed by another thread, satisfies ready.
template <class T, class Ready>
T WaitFor(const std::atomic<T>& counter, Ready ready) {
  for (T v = counter.load(std::memory_order_acquire);; v = counter.load(std::memory_order_acquire)) {
    if (ready(v)) return v;
    counter.wait(v, std::memory_order_acquire);
  }
}

}  // namespace

RowRing::~RowRing() { ReleaseLarge(rows_, blockSamples_, sizeof(uint16_t)); }

bool RowRing::Allocate(int32_t width, int32_t height) {
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  void* probe = AllocateLarge(need, sizeof(uint16_t));
  if (probe == nullptr) return false;
  ReleaseLarge(probe, need, sizeof(uint16_t));
  const uint64_t rowBytes = static_cast<uint64_t>(width) * sizeof(uint16_t);
  length_ =
      wantLength_ > 0 ? wantLength_ : static_cast<int32_t>(std::clamp<uint64_t>(kRingBytes / rowBytes, 1, kMostRows));
  length_ = std::min(length_, height);
  batch_ = std::max(1, length_ / 4);
  blockSamples_ = static_cast<uint64_t>(length_) * static_cast<uint64_t>(width);
  rows_ = static_cast<uint16_t*>(AllocateLarge(blockSamples_, sizeof(uint16_t)));
  if (rows_ == nullptr) return false;
  width_ = width;
  height_ = height;
  state_.store(kSized, std::memory_order_release);
  state_.notify_all();
  return true;
}

uint16_t* RowRing::Row(int32_t r) {
  const int32_t released = WaitFor(released_, [&](int32_t v) { return r - v < length_; });
  // Let go: nobody reads the slots any more.
  if (released == INT32_MAX) return rows_;
  return Slot(r);
}

void RowRing::RowDone(int32_t r) {
  if (!EndsBatch(r)) return;
  ready_.store(int64_t{r} + 1, std::memory_order_release);
  ready_.notify_all();
}

void RowRing::Done() {
  ready_.fetch_or(kEnded, std::memory_order_release);
  ready_.notify_all();
  state_.fetch_or(kDone, std::memory_order_release);
  state_.notify_all();
}

bool RowRing::WaitForSize(int32_t* width, int32_t* height) const {
  int state = state_.load(std::memory_order_acquire);
  while (state == 0) {
    state_.wait(state, std::memory_order_acquire);
    state = state_.load(std::memory_order_acquire);
  }
  if ((state & kSized) == 0) return false;
  *width = width_;
  *height = height_;
  return true;
}

const uint16_t* RowRing::TakeRow(int32_t r) const {
  const int64_t ready = WaitFor(ready_, [r](int64_t v) { return (v & ~kEnded) > r || (v & kEnded) != 0; });
  return (ready & ~kEnded) > r ? Slot(r) : nullptr;
}

void RowRing::Release(int32_t r) {
  if (!EndsBatch(r)) return;
  released_.store(r + 1, std::memory_order_release);
  released_.notify_all();
}

void RowRing::LetGo() {
  released_.store(INT32_MAX, std::memory_order_release);
  released_.notify_all();
}
