/*
 * Parses the raster a character at a time: Get takes from the buffer and calls Refill when it runs
 * out. ReadHeader comes first, then the values, then Finish. Each parsing helper takes the current
 * character and, except for EndsLine, returns the first one it did not use, so nothing is pushed
 * back.
 */
#include "raster_reader.h"

#include <unistd.h>

#include <cerrno>

namespace qs {

namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

}  // namespace

RasterReader::RasterReader(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new unsigned char[kSize]) {}

// Returns the first character of the new block, already consumed, or kEnd.
int RasterReader::Refill() {
  if (ended_) return kEnd;
  ssize_t got;
  do {
    got = read(fd_, buffer_.get(), kSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    Fail(name_ + " : read error.");
    return kEnd;
  }
  if (got == 0) {
    ended_ = true;
    return kEnd;
  }
  next_ = buffer_.get();
  end_ = next_ + got;
  return *next_++;
}

int RasterReader::SkipBlanks(int c) {
  while (IsBlank(c)) c = Get();
  return c;
}

int RasterReader::ReadDigits(int c, uint64_t& value, bool& tooLarge) {
  constexpr uint64_t kLimit = UINT64_MAX / 10;
  uint64_t v = 0;
  bool over = false;
  for (; IsDigit(c); c = Get()) {
    const auto digit = static_cast<unsigned>(c - '0');
    // kLimit is 1844674407370955161 and the last digit may be at most 5, so 18446744073709551615
    // passes and one more sets over. Later digits are still consumed, to leave c after the number.
    if (v > kLimit || (v == kLimit && digit > UINT64_MAX % 10)) {
      over = true;
    } else {
      v = v * 10 + digit;
    }
  }
  value = v;
  tooLarge = over;
  return c;
}

bool RasterReader::EndsLine(int c) {
  c = SkipBlanks(c);
  if (c == '\r') c = Get();
  return c == '\n' || c == kEnd;
}

void RasterReader::FailHere(const char* message) { Fail(name_ + ":" + std::to_string(line_) + ": " + message); }

void RasterReader::Fail(std::string line) {
  if (failed()) return;
  status_ = Status::Failure(std::move(line));
  // Dropping the buffered rest and setting ended_ makes each later Get return kEnd.
  next_ = end_;
  ended_ = true;
}

RasterHeader RasterReader::ReadHeader() {
  line_ = 1;
  uint64_t fields[3];
  int c = Get();
  for (uint64_t& field : fields) {
    const bool separated = &field == fields || IsBlank(c);
    c = SkipBlanks(c);
    bool tooLarge = false;
    if (!separated || !IsDigit(c)) {
      FailHere("bad header.");
      return {};
    }
    c = ReadDigits(c, field, tooLarge);
    if (tooLarge) {
      FailHere("bad header.");
      return {};
    }
  }
  if (!EndsLine(c)) FailHere("bad header.");
  // A read error looks like the end of the input to EndsLine, so the status is asked as well.
  if (failed()) return {};
  return {fields[0], fields[1], fields[2]};
}

RasterValue RasterReader::NextExact() {
  // Counted before reading, so that messages name this line. Next leaves next_ alone when its fast
  // path gives up, so the line is read from its start.
  ++line_;
  int c = Get();
  RasterValue value;
  if (c == kEnd) {
    FailHere("too few values.");
    return value;
  }
  c = SkipBlanks(c);
  if (c == '-') {
    value.negative = true;
    c = Get();
  }
  if (!IsDigit(c)) {
    FailHere("not an integer.");
    return RasterValue{};
  }
  c = ReadDigits(c, value.magnitude, value.tooLarge);
  // The fast case, a newline straight after the digits, skips EndsLine.
  if (c != '\n' && !EndsLine(c)) FailHere("not an integer.");
  return value;
}

void RasterReader::Finish() {
  for (;;) {
    ++line_;
    int c = Get();
    if (c == kEnd) return;
    if (!EndsLine(c)) return FailHere("too many values.");
  }
}

}  // namespace qs
