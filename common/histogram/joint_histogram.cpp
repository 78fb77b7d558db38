/*
 * Counts sample pairs in one row-major array of 64-bit counters. Allocate builds an offset look-up
 * for each axis, so finding a pair's cell takes one addition, and it must succeed before counting.
 * CountPrefetched works in blocks, computing cells first and touching counters afterwards. Add
 * merges another histogram's counts, and Write hands the array to the raster writer.
 */
#include "joint_histogram.h"

#include <algorithm>

#include "large_block.h"
#include "text_raster.h"

namespace {

// Counters above this size are mostly outside a core's cache (2 MiB here).
constexpr uint64_t kLargeCountersBytes = uint64_t{4} << 20;

}  // namespace

JointHistogram::~JointHistogram() { ReleaseLarge(counts_, cells_ + 1, sizeof(uint64_t)); }

bool JointHistogram::Allocate(const Axis& x, const Axis& y) {
  uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  auto* counts = static_cast<uint64_t*>(AllocateLarge(cells + 1, sizeof(uint64_t)));
  if (counts == nullptr) return false;
  // The old block is unmapped by its old size, so this must come before cells_ changes.
  ReleaseLarge(counts_, cells_ + 1, sizeof(uint64_t));
  counts_ = counts;
  cells_ = cells;
  width_ = x.pels;
  height_ = y.pels;
  // Two offsets of at most cells each then sum to less than 2^32, so the 32-bit addition cannot
  // wrap.
  narrow_ = cells < (uint64_t{1} << 31);
  prefetch_ = narrow_ && (cells + 1) * sizeof(uint64_t) > kLargeCountersBytes;
  if (narrow_) {
    FillOffsets(xOffset32_, yOffset32_, x, y, cells);
  } else {
    FillOffsets(xOffset64_, yOffset64_, x, y, cells);
  }
  return true;
}

template <class Offset>
void JointHistogram::FillOffsets(std::vector<Offset>& xo, std::vector<Offset>& yo, const Axis& x, const Axis& y,
                                 uint64_t cells) {
  const std::vector<int32_t> xBins = BinTable(x);
  const std::vector<int32_t> yBins = BinTable(y);
  xo.assign(65536, static_cast<Offset>(cells));
  yo.assign(65536, static_cast<Offset>(cells));
  for (size_t v = 0; v < 65536; ++v) {
    if (xBins[v] != kNoBin) xo[v] = static_cast<Offset>(xBins[v]);
    if (yBins[v] != kNoBin)
      yo[v] = static_cast<Offset>(static_cast<uint64_t>(yBins[v]) * static_cast<uint64_t>(x.pels));
  }
}

void JointHistogram::CountPrefetched(const uint16_t* xs, const uint16_t* ys, size_t n) {
  const uint32_t* xo = xOffset32_.data();
  const uint32_t* yo = yOffset32_.data();
  const auto dump = static_cast<uint32_t>(cells_);
  uint64_t* const counts = counts_;
  uint32_t cell[kBlock];
  while (n > 0) {
    const size_t m = std::min(n, kBlock);
    for (size_t i = 0; i < m; ++i) {
      const uint32_t k = xo[xs[i]] + yo[ys[i]];
      // With 4 by 3 bins, X bin 2 and Y bin 1 give 2 + 4 = 6; without a Y bin, 2 + 12 = 14 becomes
      // the spare cell 12.
      cell[i] = k < dump ? k : dump;
    }
    for (size_t i = 0; i < std::min(m, kAhead); ++i) __builtin_prefetch(counts + cell[i], 1);
    for (size_t i = 0; i + kAhead < m; ++i) {
      __builtin_prefetch(counts + cell[i + kAhead], 1);
      ++counts[cell[i]];
    }
    // These last cells are already prefetched; a block of kAhead or fewer is counted entirely
    // here.
    for (size_t i = m > kAhead ? m - kAhead : 0; i < m; ++i) ++counts[cell[i]];
    xs += m;
    ys += m;
    n -= m;
  }
}

// Both histograms must have the same shape; the spare counter is not merged.
void JointHistogram::Add(const JointHistogram& other) {
  for (uint64_t k = 0; k < cells_; ++k) counts_[k] += other.counts_[k];
}

Status JointHistogram::Write() const { return WriteTextRaster(counts_, width_, height_); }
