// A one-pass reader of the text raster: the header line
// "width<TAB>height<TAB>maximum", then one integer per line.
//
// Values are read by hand from a large buffer: a raster may hold many
// millions of lines, and a stream extraction or scanf per value costs more
// than everything else rasterpng does.  Lines may carry blanks around their
// numbers and end in "\r\n"; the last line may lack its newline.
//
// A fault is kept as the reader's status, "NAME:LINE: message." (see
// ReadHeader, Next, Finish); the first one counts.  From then on the input
// reads as ended, so the values that follow are zeros and cost nothing: a
// caller checks status() once a row, not once a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "status.h"

namespace qs {

struct RasterHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t maximum = 0;
};

// One value line: sign and magnitude.  A magnitude beyond 64 bits is
// marked, not refused, so the caller can say which limit it broke.
struct RasterValue {
  bool negative = false;
  bool tooLarge = false;
  uint64_t magnitude = 0;
};

class RasterReader {
 public:
  // name is what messages call the input; fd is read to its end.
  RasterReader(int fd, std::string name);

  // "bad header." unless the first line is three non-negative integers
  // that fit in 64 bits, separated by blanks.
  RasterHeader ReadHeader();
  // The next value line: "not an integer." for anything else, "too few
  // values." at the end of the input.
  RasterValue Next() {
    // Fast path: the common line, digits and a newline, with the buffer
    // surely holding all of it; anything else starts over on the exact path.
    if (end_ - next_ >= kFastLine) {
      const unsigned char* p = next_;
      RasterValue value;
      value.negative = *p == '-';
      p += value.negative;
      if (IsDigit(*p)) {
        uint64_t v = 0;
        const unsigned char* stop = p + kSafeDigits;
        for (; p < stop && IsDigit(*p); ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
        if (*p == '\n') {
          next_ = p + 1;
          ++line_;
          value.magnitude = v;
          return value;
        }
      }
    }
    return NextExact();
  }
  // Consumes up to n lines that are exactly "0\n" and returns how many:
  // a histogram is mostly empty cells, and eight bytes at a time pass them
  // several times faster than one value at a time.
  uint64_t SkipZeroLines(uint64_t n) {
    static constexpr char kZeros[8] = {'0', '\n', '0', '\n', '0', '\n', '0', '\n'};
    uint64_t skipped = 0;
    while (n - skipped >= 4 && end_ - next_ >= 8 && std::memcmp(next_, kZeros, 8) == 0) {
      next_ += 8;
      skipped += 4;
    }
    line_ += skipped;
    return skipped;
  }
  // After the last value: nothing but blank lines may follow, else "too many
  // values." at the first line that is not blank.
  void Finish();

  // Fails the read with "NAME:LINE: message" for the line last read, unless
  // it has failed already.
  void FailHere(const char* message);
  const Status& status() const { return status_; }
  bool failed() const { return !status_.ok(); }

 private:
  static constexpr size_t kSize = size_t{1} << 20;
  static constexpr int kEnd = -1;
  static constexpr int kSafeDigits = 19;  // never more than 2^64 - 1
  static constexpr ptrdiff_t kFastLine = 1 + kSafeDigits + 1;

  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
  RasterValue NextExact();

  int Get() { return next_ < end_ ? *next_++ : Refill(); }
  int Refill();
  void Fail(std::string line);
  int SkipBlanks(int c);
  // Digits from c on; returns the first character after them.
  int ReadDigits(int c, uint64_t& value, bool& tooLarge);
  // The rest of a line after its number: blanks, an optional '\r', then the
  // newline or the end of the input.
  bool EndsLine(int c);

  int fd_;
  std::string name_;
  std::unique_ptr<unsigned char[]> buffer_;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  uint64_t line_ = 0;
  bool ended_ = false;  // a terminal gives its end once: never read past it
  Status status_;
};

}  // namespace qs
