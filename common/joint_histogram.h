// The joint histogram of two sample streams: one row per Y bin, one column
// per X bin, 64-bit counters.  jointcount and stackcount both count through
// this one class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bin_index.h"

class JointHistogram {
 public:
  JointHistogram() = default;
  ~JointHistogram();
  JointHistogram(const JointHistogram&) = delete;
  JointHistogram& operator=(const JointHistogram&) = delete;

  // Prepares the bin tables and zeroed counters; false when the counters
  // cannot be allocated (their size in bytes included).
  bool Allocate(const Axis& x, const Axis& y);

  // Counts the n positions of one row pair: a position counts when both of
  // its values have a bin.
  void CountRow(const uint16_t* xs, const uint16_t* ys, size_t n) {
    const uint64_t* xo = xOffset_.data();
    const uint64_t* yo = yOffset_.data();
    uint64_t* counts = counts_;
    const uint64_t dump = cells_;
    for (size_t i = 0; i < n; ++i) {
      // A value without a bin has the offset `cells_`, so any sum with it is
      // at least `cells_` and lands in the one spare counter past the end.
      uint64_t k = xo[xs[i]] + yo[ys[i]];
      ++counts[k < dump ? k : dump];
    }
  }

  // Writes the histogram to standard output as a text raster.
  void Write() const;

 private:
  std::vector<uint64_t> xOffset_;  // X bin, or cells_ for no bin
  std::vector<uint64_t> yOffset_;  // Y bin * X bins, or cells_ for no bin
  uint64_t* counts_ = nullptr;     // cells_ counters and the spare one
  uint64_t cells_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
