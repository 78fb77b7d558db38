// Image X on its way to the counting: decoded on a thread of its own into a
// ring of rows that the counting takes row by row, so that it is never held
// whole.
//
// Rows change hands a batch at a time (a quarter of the ring), so that the
// two sides wake each other once a batch rather than once a row; a batch no
// longer than the ring cannot leave both sides waiting.  The ring blocks the
// reading while it is full.  Once the counting will take no more rows (the
// images cannot be counted, or the other image's read failed) it lets go:
// the image is then decoded to its end for its messages, every row into the
// first slot.  A ring as long as the image is the whole image, for reading
// without a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "rif.h"

class RowRing final : public RowTarget {
 public:
  // length 0: a ring of about 1 MiB; otherwise that many rows at most.  The
  // reader's request for room is refused unless the memory that holding the
  // image whole would need is there, as when the image was read whole.
  explicit RowRing(int32_t length = 0) : wantLength_(length) {}
  ~RowRing() override;
  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;

  // The reading's side.
  bool Allocate(int32_t width, int32_t height) override;
  uint16_t* Row(int32_t r) override;
  void RowDone(int32_t r) override;
  // The read is over, failed or not.
  void Done();

  // The counting's side.  Waits until the size is known; false when the read
  // ended without one.
  bool WaitForSize(int32_t* width, int32_t* height) const;
  // Row r, once it is decoded; null when the read ended before it.
  const uint16_t* TakeRow(int32_t r) const;
  // Row r is counted; its slot may be filled again.
  void Release(int32_t r);
  // No more rows will be taken.
  void LetGo();

 private:
  bool EndsBatch(int32_t r) const { return (r + 1) % batch_ == 0 || r + 1 == height_; }
  uint16_t* Slot(int32_t r) const { return rows_ + static_cast<size_t>(r % length_) * static_cast<size_t>(width_); }

  const int32_t wantLength_;
  uint16_t* rows_ = nullptr;  // length_ rows
  uint64_t blockSamples_ = 0;
  int32_t length_ = 1;
  int32_t batch_ = 1;  // rows handed over at once
  int32_t width_ = 0;
  int32_t height_ = 0;
  static constexpr int kSized = 1;
  static constexpr int kDone = 2;
  std::atomic<int> state_{0};
  static constexpr int64_t kEnded = int64_t{1} << 40;
  std::atomic<int64_t> ready_{0};     // rows decoded, and kEnded once the read is over
  std::atomic<int32_t> released_{0};  // rows counted; INT32_MAX once let go
};
