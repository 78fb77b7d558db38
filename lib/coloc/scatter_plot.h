// The 2-D histogram of a joint distribution on a grid of cells for a
// picture (coloc_figures.h): X to the right and Y upwards, each axis from 0
// to its channel's maximum.
//
// Each axis has one column (row) per sample value while the values fit the
// side; beyond that, w consecutive values share one, w = ceil((max + 1) /
// side), so every column covers the same number of values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// Costes' line y = slope * x + intercept and the thresholds: the above set
// starts at x = thresholdX and y = thresholdY.
struct PlotLines {
  double slope, intercept, thresholdX, thresholdY;
};

class ScatterPlot {
 public:
  // maxX, maxY: the channels' maxima over the pixels shown; side: the
  // largest width and height, at least 1.
  ScatterPlot(uint16_t maxX, uint16_t maxY, uint32_t side);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t binX() const { return binX_; }  // values per column
  uint32_t binY() const { return binY_; }  // values per row

  // count positions hold the pair (x, y), x <= maxX and y <= maxY.
  void Add(uint16_t x, uint16_t y, uint64_t count) { counts_[rowStart_[y] + column_[x]] += count; }
  uint64_t Count(uint32_t column, uint32_t row) const { return counts_[uint64_t{row} * width_ + column]; }

 private:
  uint32_t width_, height_, binX_, binY_;
  std::vector<uint64_t> counts_;    // row y (0 at the bottom), column x
  std::vector<uint32_t> column_;    // each X value's column
  std::vector<uint64_t> rowStart_;  // each Y value's row, times the width
};

}  // namespace qs
