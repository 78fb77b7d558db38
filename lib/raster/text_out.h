// Buffered text output to a file descriptor with a fast integer formatter.
//
// printf per value costs an order of magnitude more than formatting the
// digits by hand, and a raster can hold many millions of values.  A failed
// write is remembered: nothing more is written, and Finish reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "status.h"

namespace qs {

class TextOut {
 public:
  explicit TextOut(int fd);
  ~TextOut();
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void PutChar(char c) {
    if (used_ == kSize) Flush();
    buffer_[used_++] = c;
  }
  void PutUnsigned(uint64_t value) {
    if (kSize - used_ < 24) Flush();
    used_ += FormatUnsigned(value, buffer_ + used_);
  }
  void PutSigned(int64_t value) {
    if (kSize - used_ < 24) Flush();
    if (value < 0) {
      buffer_[used_++] = '-';
      used_ += FormatUnsigned(0 - static_cast<uint64_t>(value), buffer_ + used_);
    } else {
      used_ += FormatUnsigned(static_cast<uint64_t>(value), buffer_ + used_);
    }
  }
  // n lines holding "0": a histogram is mostly empty cells.
  void PutZeroLines(uint64_t n);
  // Writes everything buffered.
  void Flush();
  // Flushes; the failure "output write error." when any write failed.
  Status Finish();

  // Decimal digits of value at out (at most 20); returns their number.
  static size_t FormatUnsigned(uint64_t value, char* out);

 private:
  static constexpr size_t kSize = size_t{1} << 20;
  int fd_;
  bool failed_ = false;
  size_t used_ = 0;
  char* buffer_;
};

}  // namespace qs
