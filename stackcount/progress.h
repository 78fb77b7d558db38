// "slice N of M" on standard error while the slices are counted, shown only
// when standard error is a terminal.  The line is erased before any message
// or warning is written and before the result, so what stays on the screen,
// and everything written to a file or pipe, is the program's output alone.
#pragma once

#include <cstdint>

class SliceProgress {
 public:
  explicit SliceProgress(int32_t total);
  ~SliceProgress();
  SliceProgress(const SliceProgress&) = delete;
  SliceProgress& operator=(const SliceProgress&) = delete;

  void Show(int32_t done);
  // Erases the line, if one is shown.
  static void Erase();

 private:
  int32_t total_;
};
