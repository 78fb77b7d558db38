#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "messages.h"

using namespace qs;

namespace {

bool enabled = false;
size_t shownLength = 0;  // characters of the line on screen; 0 when none
std::chrono::steady_clock::time_point shownAt;

// Many small slices would otherwise keep the terminal busy redrawing.
constexpr std::chrono::milliseconds kRedrawEvery{100};

void WriteAll(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // a terminal that refuses it loses only the indicator
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

SliceProgress::SliceProgress(int32_t total) : total_(total) {
  enabled = isatty(STDERR_FILENO) == 1;
  if (enabled) SetBeforeMessage(Erase);
}

SliceProgress::~SliceProgress() { Erase(); }

void SliceProgress::Show(int32_t done) {
  if (!enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (shownLength != 0 && now - shownAt < kRedrawEvery) return;
  shownAt = now;
  // Each line is at least as long as the one before, so it covers it.
  std::string line = "\rslice " + std::to_string(done) + " of " + std::to_string(total_);
  shownLength = line.size() - 1;
  WriteAll(line);
}

void SliceProgress::Erase() {
  if (shownLength == 0) return;
  // Blanks over the line rather than an escape sequence: any terminal
  // understands them.
  std::string blank(shownLength + 2, ' ');
  blank.front() = blank.back() = '\r';
  WriteAll(blank);
  shownLength = 0;
}
