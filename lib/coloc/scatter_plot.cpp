/*
 * Sizes the grid so that neither axis exceeds the requested side, and fills the lookup tables that
 * Add indexes.
 */
#include "scatter_plot.h"

#include <algorithm>

namespace qs {

namespace {

uint32_t ValuesPerPixel(uint16_t maximum, uint32_t side) {
  const uint32_t values = uint32_t{maximum} + 1;
  // Rounds up: a maximum of 1000 on a side of 256 gives (1001 + 255) / 256 = 4 values per column,
  // hence 251 columns.
  return (values + side - 1) / side;
}

}  // namespace

ScatterPlot::ScatterPlot(uint16_t maxX, uint16_t maxY, uint32_t side)
    : width_(0),
      height_(0),
      binX_(ValuesPerPixel(maxX, std::max(side, 1u))),
      binY_(ValuesPerPixel(maxY, std::max(side, 1u))) {
  width_ = uint32_t{maxX} / binX_ + 1;
  height_ = uint32_t{maxY} / binY_ + 1;
  counts_.assign(uint64_t{width_} * height_, 0);
  // Tables, not a division per pair.
  column_.resize(uint32_t{maxX} + 1);
  for (uint32_t v = 0; v <= maxX; ++v) column_[v] = v / binX_;
  rowStart_.resize(uint32_t{maxY} + 1);
  for (uint32_t v = 0; v <= maxY; ++v) rowStart_[v] = uint64_t{v / binY_} * width_;
}

}  // namespace qs
