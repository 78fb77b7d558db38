/*
 * Collects text in a buffer of 1 MB that Flush writes out when space runs short or Finish is
 * called. The destructor does not flush, so output is complete only after Finish.
 */
#include "text_out.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qs {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

TextOut::TextOut(int fd) : fd_(fd), buffer_(new char[kSize]) {}

TextOut::~TextOut() { delete[] buffer_; }

// Fills digits from the right, two at a time: 12345 gives 45, then 23, then the single 1. Twenty
// places hold the largest 64-bit value.
size_t TextOut::FormatUnsigned(uint64_t value, char* out) {
  if (value < 10) {
    out[0] = static_cast<char>('0' + value);
    return 1;
  }
  char digits[20];
  char* end = digits + sizeof digits;
  char* p = end;
  while (value >= 100) {
    unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  }
  if (value >= 10) {
    unsigned pair = static_cast<unsigned>(value) * 2;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  size_t n = static_cast<size_t>(end - p);
  std::memcpy(out, p, n);
  return n;
}

void TextOut::PutZeroLines(uint64_t n) {
  static constexpr size_t kPattern = 4096;  // "0\n" 2048 times
  static const auto pattern = [] {
    struct Pattern {
      char text[kPattern];
    } p{};
    for (size_t i = 0; i < kPattern; i += 2) p.text[i] = '0', p.text[i + 1] = '\n';
    return p;
  }();
  uint64_t bytes = 2 * n;
  while (bytes > 0) {
    // Whole lines only: the pattern repeats every 2 bytes.
    size_t take = static_cast<size_t>(std::min<uint64_t>({bytes, kSize - used_, kPattern})) & ~size_t{1};
    // Reached when the buffer is full or has one byte left, too little for a whole line; flushing
    // makes room.
    if (take == 0) {
      Flush();
      continue;
    }
    std::memcpy(buffer_ + used_, pattern.text, take);
    used_ += take;
    bytes -= take;
  }
}

void TextOut::Flush() {
  const char* p = buffer_;
  size_t left = failed_ ? 0 : used_;
  while (left > 0) {
    ssize_t n = write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Emptied even after a failure, so callers always find room and their loops end.
  used_ = 0;
}

Status TextOut::Finish() {
  Flush();
  if (failed_) return Status::Failure("output write error.");
  return Status();
}

}  // namespace qs
