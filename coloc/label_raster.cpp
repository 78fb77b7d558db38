#include "label_raster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

using qs::Status;

namespace {

// The whole file, or false when it cannot be read.
bool ReadWhole(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the lines of the text.
class Lines {
 public:
  explicit Lines(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
  bool done() const { return p_ == end_; }
  uint64_t line() const { return line_; }
  // The next line, without its end.
  std::string_view Next() {
    const char* start = p_;
    const char* stop = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
    if (stop == nullptr) stop = end_;
    p_ = stop == end_ ? end_ : stop + 1;
    ++line_;
    std::string_view text(start, static_cast<size_t>(stop - start));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
  }

 private:
  const char* p_;
  const char* end_;
  uint64_t line_ = 0;
};

// One integer from text at i (blanks first); false if there is none or it
// leaves the 64-bit range.
bool ParseInteger(std::string_view text, size_t& i, int64_t& value) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return true;
}

bool OnlyBlanks(std::string_view text, size_t i) {
  for (; i < text.size(); ++i) {
    if (!IsBlank(text[i])) return false;
  }
  return true;
}

}  // namespace

bool LooksLikeTiff(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return true;
  char magic[2] = {0, 0};
  const size_t got = std::fread(magic, 1, 2, file);
  std::fclose(file);
  return got < 2 || (magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M');
}

Status ReadLabelRaster(const char* path, int32_t& width, int32_t& height, std::vector<int64_t>& labels) {
  std::string text;
  if (!ReadWhole(path, text)) return Status::Failure(std::string(path) + " : file not found.");
  Lines lines(text);
  auto fail = [&](const char* message) {
    return Status::Failure(std::string(path) + ":" + std::to_string(lines.line()) + ": " + message);
  };
  const std::string_view header = lines.Next();
  int64_t sizes[3];
  size_t at = 0;
  for (int64_t& size : sizes) {
    if (!ParseInteger(header, at, size) || size < 0) return fail("bad header.");
  }
  if (!OnlyBlanks(header, at) || sizes[0] > std::numeric_limits<int32_t>::max() ||
      sizes[1] > std::numeric_limits<int32_t>::max()) {
    return fail("bad header.");
  }
  width = static_cast<int32_t>(sizes[0]);
  height = static_cast<int32_t>(sizes[1]);
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  labels.clear();
  labels.reserve(static_cast<size_t>(std::min<uint64_t>(count, text.size() / 2 + 1)));
  while (labels.size() < count) {
    if (lines.done()) return fail("too few values.");
    const std::string_view line = lines.Next();
    size_t i = 0;
    int64_t value = 0;
    if (!ParseInteger(line, i, value) || !OnlyBlanks(line, i)) return fail("not an integer.");
    labels.push_back(value);
  }
  while (!lines.done()) {
    const std::string_view line = lines.Next();
    if (!OnlyBlanks(line, 0)) return fail("too many values.");
  }
  return Status();
}
