// Image X on its way to the counting: decoded on a thread of its own into a
// ring of rows that image Y's reading takes, row beside row, so neither
// image is ever held whole.
//
// The ring blocks the X reading while it is full.  Once the Y side will take
// no more rows (the images cannot be counted, or Y's read is over) it lets
// go: X is then decoded to its end for its messages, each row into one spare
// row.  Where no thread can be started, X is read first into a ring as long
// as the image, which is then the whole image.
#pragma once

#include <atomic>
#include <cstdint>

#include "rif.h"

class RowRing final : public RowTarget {
 public:
  // length 0: a ring of a few MiB; otherwise that many rows at most.
  explicit RowRing(int32_t length = 0) : wantLength_(length) {}
  ~RowRing() override;
  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;

  // The X reading's side.  An image is refused exactly when it could not be
  // held whole, as though it were.
  bool Allocate(int32_t width, int32_t height) override;
  uint16_t* Row(int32_t r) override;
  void RowDone(int32_t r) override;
  // The X read is over, failed or not.
  void Done();

  // The Y side.  Waits until the size is known; false when the read ended
  // without one.
  bool WaitForSize(int32_t* width, int32_t* height) const;
  // X row r, once it is decoded; null when the X read ended before it.
  const uint16_t* TakeRow(int32_t r) const;
  // Row r is counted; its slot may be filled again.
  void Release(int32_t r);
  // No more rows will be taken.
  void LetGo();

 private:
  uint16_t* Slot(int32_t r) const { return rows_ + static_cast<size_t>(r % length_) * static_cast<size_t>(width_); }

  const int32_t wantLength_;
  uint16_t* rows_ = nullptr;  // length_ ring rows, then the spare row
  uint64_t blockSamples_ = 0;
  int32_t length_ = 1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  static constexpr int kSized = 1;
  static constexpr int kDone = 2;
  std::atomic<int> state_{0};
  static constexpr int64_t kEnded = int64_t{1} << 40;
  std::atomic<int64_t> ready_{0};     // rows decoded, and kEnded once the read is over
  std::atomic<int32_t> released_{0};  // rows counted; INT32_MAX once let go
};
