/*
 * Sets up the offset tables and counters that CountRow indexes, and later passes the counters to
 * the raster writer. Allocate must succeed before any counting.
 */
#include "joint_histogram.h"

#include "large_block.h"
#include "text_raster.h"

JointHistogram::~JointHistogram() { ReleaseLarge(counts_, cells_ + 1, sizeof(uint64_t)); }

bool JointHistogram::Allocate(const Axis& x, const Axis& y) {
  uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  auto* counts = static_cast<uint64_t*>(AllocateLarge(cells + 1, sizeof(uint64_t)));
  // Nothing has been changed yet, so a failed call leaves the earlier counters and tables usable.
  if (counts == nullptr) return false;
  ReleaseLarge(counts_, cells_ + 1, sizeof(uint64_t));
  counts_ = counts;
  cells_ = cells;
  width_ = x.pels;
  height_ = y.pels;
  const std::vector<int32_t> xBins = BinTable(x);
  const std::vector<int32_t> yBins = BinTable(y);
  xOffset_.assign(65536, cells);
  yOffset_.assign(65536, cells);
  for (size_t v = 0; v < 65536; ++v) {
    if (xBins[v] != kNoBin) xOffset_[v] = static_cast<uint64_t>(xBins[v]);
    // With 4 X bins, Y bin 2 starts at offset 8.
    if (yBins[v] != kNoBin) yOffset_[v] = static_cast<uint64_t>(yBins[v]) * static_cast<uint64_t>(x.pels);
  }
  return true;
}

void JointHistogram::Write() const { WriteTextRaster(counts_, width_, height_); }
