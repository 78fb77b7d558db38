#include "streaming_count.h"

#include <algorithm>

#include "large_block.h"

using namespace qs;

namespace {

// Ring rows in about this many bytes, and at most kMostRows of them.
constexpr uint64_t kRingBytes = uint64_t{1} << 20;
constexpr int32_t kMostRows = 64;
// Counters of at most this size are had twice, one set per counting thread,
// since two sets fit in the cores' caches.
constexpr uint64_t kApartBytes = uint64_t{1} << 20;

}  // namespace

void PairedRings::Side::HoldWhole() { pair_.rings_[image_].whole = true; }

PairedRings::PairedRings(const AxisArguments& a, JointHistogram& histogram) : a_(a), histogram_(histogram) {}

PairedRings::~PairedRings() {
  for (Ring& g : rings_) ReleaseLarge(g.rows, g.samples, sizeof(uint16_t));
}

bool PairedRings::Allocate(Image image, int32_t width, int32_t height) {
  // The reader's request for room is refused unless the memory that holding
  // the image whole would need is there, as when images were read whole.
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  void* probe = AllocateLarge(need, sizeof(uint16_t));
  if (probe == nullptr) return false;
  ReleaseLarge(probe, need, sizeof(uint16_t));

  Ring& g = rings_[image];
  const uint64_t rowBytes = static_cast<uint64_t>(width) * sizeof(uint16_t);
  const int32_t usual =
      std::min(static_cast<int32_t>(std::clamp<uint64_t>(kRingBytes / rowBytes, 1, kMostRows)), height);
  const int32_t length = g.whole ? height : usual;
  const uint64_t samples = (static_cast<uint64_t>(length) + 1) * static_cast<uint64_t>(width);
  auto* rows = static_cast<uint16_t*>(AllocateLarge(samples, sizeof(uint16_t)));
  if (rows == nullptr) return false;

  std::lock_guard lock(mutex_);
  g.rows = rows;
  g.samples = samples;
  g.length = length;
  g.batch = std::max(1, usual / 4);
  g.width = width;
  g.height = height;
  g.sized = true;
  Decide();
  WakeWaiting();
  return true;
}

uint16_t* PairedRings::Row(Image image, int32_t r) {
  const Ring& g = rings_[image];
  if (letGo_.load(std::memory_order_acquire)) return Spare(g);
  if (HasRoom(g, r)) return Slot(g, r);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (letGo_.load(std::memory_order_relaxed)) return Spare(g);
    if (HasRoom(g, r)) return Slot(g, r);
    // Ahead of the other image: count rather than wait.
    if (!CountBatch(image, lock)) Wait(lock);
  }
}

void PairedRings::RowDone(Image image, int32_t r) {
  Ring& g = rings_[image];
  if ((r + 1) % g.batch != 0 && r + 1 != g.height) return;
  std::lock_guard lock(mutex_);
  g.ready = r + 1;
  WakeWaiting();
}

void PairedRings::Done(Image image) {
  std::unique_lock lock(mutex_);
  Ring& g = rings_[image];
  g.ended = true;
  if (g.sized && g.ready < g.height) {
    LetGo();  // the read failed
  } else {
    Decide();
  }
  WakeWaiting();
  // Undecided: the other image is not sized yet, and will count every pair.
  while (counting_ == Counting::kOn && counted_.load(std::memory_order_relaxed) < g.height) {
    if (!CountBatch(image, lock)) Wait(lock);
  }
}

bool PairedRings::counted() const {
  std::lock_guard lock(mutex_);
  return counting_ == Counting::kOn && counted_.load(std::memory_order_relaxed) == rings_[kX].height;
}

void PairedRings::Decide() {
  if (counting_ != Counting::kUndecided) return;
  const Ring& x = rings_[kX];
  const Ring& y = rings_[kY];
  if ((x.ended && !x.sized) || (y.ended && !y.sized)) {
    LetGo();
  } else if (x.sized && y.sized) {
    const bool counting =
        CheckSizesAndAxes(x.width, x.height, y.width, y.height, a_).ok() &&
        histogram_.Allocate(a_.x, a_.y, static_cast<uint64_t>(x.width) * static_cast<uint64_t>(x.height));
    if (counting) {
      counting_ = Counting::kOn;
      apart_ = histogram_.counterBytes() <= kApartBytes && yHistogram_.AllocateLike(histogram_);
    } else {
      LetGo();
    }
  }
}

void PairedRings::LetGo() {
  counting_ = Counting::kOff;
  letGo_.store(true, std::memory_order_release);
}

bool PairedRings::CountBatch(Image image, std::unique_lock<std::mutex>& lock) {
  if (counting_ != Counting::kOn) return false;
  // Into the one histogram, one thread at a time.
  if (!apart_ && (batchFrom_[kX] >= 0 || batchFrom_[kY] >= 0)) return false;
  const Ring& x = rings_[kX];
  const Ring& y = rings_[kY];
  const int32_t from = claimed_;
  const int32_t to = std::min({x.ready, y.ready, from + x.batch});
  if (to <= from) return false;
  claimed_ = to;
  batchFrom_[image] = from;
  lock.unlock();
  // Rows at or above counted_ stay in their slots until counted_ passes them.
  JointHistogram& counters = apart_ && image == kY ? yHistogram_ : histogram_;
  for (int32_t r = from; r < to; ++r) counters.CountRow(Slot(x, r), Slot(y, r), static_cast<size_t>(x.width));
  lock.lock();
  batchFrom_[image] = -1;
  // The other thread's batch, if any, is the lowest pair not yet counted.
  const int32_t other = batchFrom_[1 - image];
  const int32_t counted = other >= 0 ? other : claimed_;
  if (apart_ && counted == x.height) histogram_.Add(yHistogram_);
  counted_.store(counted, std::memory_order_release);
  WakeWaiting();
  return true;
}

void PairedRings::Wait(std::unique_lock<std::mutex>& lock) {
  ++waiting_;
  changed_.wait(lock);
  --waiting_;
}

void PairedRings::WakeWaiting() {
  if (waiting_ > 0) changed_.notify_all();
}
