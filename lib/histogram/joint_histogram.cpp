/*
 * Counts pairs of 16-bit samples into a grid of x bins by y bins and hands the grid to the text
 * raster writer. Setting the axes turns the binning rule into two look-up tables, so counting a
 * pair costs two look-ups, one addition and one clamp. Pairs that miss the grid land in a spare
 * cell instead of being branched around. Axes must be set, by Allocate, PrepareBins or
 * AllocateLike, before rows are counted; histograms made by AllocateLike count through the tables
 * of another one and can be summed with Add.
 */
#include "joint_histogram.h"

#include <algorithm>
#include <utility>

#include "text_raster.h"

namespace qs {

namespace {

// Counters above this size are mostly outside a core's cache (2 MiB here).
constexpr uint64_t kLargeCountersBytes = uint64_t{4} << 20;

}  // namespace

// The new block is obtained before the old one is released, so a failure leaves the histogram as
// it was. Only one of the two counter blocks is held afterwards, and AllocateLike, Add and Write
// tell the counter width from that.
bool JointHistogram::Allocate(const Axis& x, const Axis& y, uint64_t mostPositions) {
  uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  // One cell can receive at most every position, so 32-bit counters cannot wrap while
  // mostPositions fits in 32 bits.
  const uint64_t counterBytes = mostPositions <= UINT32_MAX ? sizeof(uint32_t) : sizeof(uint64_t);
  if (counterBytes == sizeof(uint32_t)) {
    LargeBlock<uint32_t> counts(cells + 1);
    if (!counts) return false;
    counts32_ = std::move(counts);
    counts_ = LargeBlock<uint64_t>();
  } else {
    LargeBlock<uint64_t> counts(cells + 1);
    if (!counts) return false;
    counts_ = std::move(counts);
    counts32_ = LargeBlock<uint32_t>();
  }
  SetAxes(x, y, counterBytes);
  return true;
}

// Leaves the object with tables but no counters; CountRowInto then counts into whatever array its
// caller passes.
void JointHistogram::PrepareBins(const Axis& x, const Axis& y, int32_t rowBegin, int32_t rowEnd, uint64_t spare) {
  counts_ = LargeBlock<uint64_t>();
  counts32_ = LargeBlock<uint32_t>();
  SetAxes(x, y, sizeof(uint64_t), rowBegin, rowEnd, spare);
}

void JointHistogram::SetAxes(const Axis& x, const Axis& y, uint64_t counterBytes, int32_t rowBegin, int32_t rowEnd,
                             uint64_t spare) {
  const uint64_t cells = static_cast<uint64_t>(x.pels) * static_cast<uint64_t>(y.pels);
  cells_ = cells;
  spare_ = spare == UINT64_MAX ? cells : spare;
  width_ = x.pels;
  height_ = y.pels;
  // Two offsets of the spare still add up within 32 bits.
  narrow_ = spare_ < (uint64_t{1} << 31);
  // With 32-bit counters, 1024 x 1024 bins need 4 bytes more than 4 MiB and are prefetched; 1024 x
  // 1023 are not.
  prefetch_ = narrow_ && (cells + 1) * counterBytes > kLargeCountersBytes;
  tables_ = this;
  if (narrow_) {
    FillOffsets(xOffset32_, yOffset32_, x, y, spare_, rowBegin, rowEnd);
  } else {
    FillOffsets(xOffset64_, yOffset64_, x, y, spare_, rowBegin, rowEnd);
  }
}

bool JointHistogram::AllocateLike(const JointHistogram& other) {
  if (other.counts32_) {
    LargeBlock<uint32_t> counts(other.cells_ + 1);
    if (!counts) return false;
    counts32_ = std::move(counts);
    counts_ = LargeBlock<uint64_t>();
  } else {
    LargeBlock<uint64_t> counts(other.cells_ + 1);
    if (!counts) return false;
    counts_ = std::move(counts);
    counts32_ = LargeBlock<uint32_t>();
  }
  cells_ = other.cells_;
  spare_ = other.spare_;
  width_ = other.width_;
  height_ = other.height_;
  narrow_ = other.narrow_;
  prefetch_ = other.prefetch_;
  // The tables are shared, not copied, so their owner must outlive this histogram and keep its
  // axes unchanged.
  tables_ = other.tables_;
  return true;
}

template <class Offset>
void JointHistogram::FillOffsets(std::vector<Offset>& xo, std::vector<Offset>& yo, const Axis& x, const Axis& y,
                                 uint64_t spare, int32_t rowBegin, int32_t rowEnd) {
  const std::vector<int32_t> xBins = BinTable(x);
  const std::vector<int32_t> yBins = BinTable(y);
  xo.assign(65536, static_cast<Offset>(spare));
  yo.assign(65536, static_cast<Offset>(spare));
  for (size_t v = 0; v < 65536; ++v) {
    if (xBins[v] != kNoBin) xo[v] = static_cast<Offset>(xBins[v]);
    // Rows outside [rowBegin, rowEnd) count as misses, but offsets still start from row 0, not
    // from rowBegin.
    if (yBins[v] != kNoBin && yBins[v] >= rowBegin && yBins[v] < rowEnd)
      yo[v] = static_cast<Offset>(static_cast<uint64_t>(yBins[v]) * static_cast<uint64_t>(x.pels));
  }
}

template <class Counter>
void JointHistogram::CountRowInto(Counter* counts, const uint16_t* xs, const uint16_t* ys, size_t n) const {
  if (prefetch_) {
    CountPrefetched(counts, xs, ys, n);
  } else if (narrow_) {
    Count(counts, tables_->xOffset32_.data(), tables_->yOffset32_.data(), xs, ys, n);
  } else {
    Count(counts, tables_->xOffset64_.data(), tables_->yOffset64_.data(), xs, ys, n);
  }
}

template <class Counter, class Offset>
void JointHistogram::Count(Counter* const counts, const Offset* xo, const Offset* yo, const uint16_t* xs,
                           const uint16_t* ys, size_t n) const {
  const Offset dump = static_cast<Offset>(spare_);
  for (size_t i = 0; i < n; ++i) {
    // With 4 x 3 bins and spare 12, bins x 2 and y 1 give 2 + 4 = 6; an x miss gives 12 + 4 = 16,
    // clamped to 12.
    Offset k = static_cast<Offset>(xo[xs[i]] + yo[ys[i]]);
    ++counts[k < dump ? k : dump];
  }
}

template <class Counter>
void JointHistogram::CountPrefetched(Counter* const counts, const uint16_t* xs, const uint16_t* ys, size_t n) const {
  const uint32_t* xo = tables_->xOffset32_.data();
  const uint32_t* yo = tables_->yOffset32_.data();
  const auto dump = static_cast<uint32_t>(spare_);
  uint32_t cell[kBlock];
  while (n > 0) {
    const size_t m = std::min(n, kBlock);
    for (size_t i = 0; i < m; ++i) {
      const uint32_t k = xo[xs[i]] + yo[ys[i]];
      cell[i] = k < dump ? k : dump;
    }
    for (size_t i = 0; i < std::min(m, kAhead); ++i) __builtin_prefetch(counts + cell[i], 1);
    for (size_t i = 0; i + kAhead < m; ++i) {
      __builtin_prefetch(counts + cell[i + kAhead], 1);
      ++counts[cell[i]];
    }
    // The last kAhead cells were prefetched already; a block no longer than kAhead is counted
    // entirely here.
    for (size_t i = m > kAhead ? m - kAhead : 0; i < m; ++i) ++counts[cell[i]];
    xs += m;
    ys += m;
    n -= m;
  }
}

// Both histograms need the same cell count and counter width. The loops stop before index cells_,
// so a spare cell there is not summed.
void JointHistogram::Add(const JointHistogram& other) {
  if (counts32_) {
    for (uint64_t k = 0; k < cells_; ++k) counts32_[k] += other.counts32_[k];
  } else {
    for (uint64_t k = 0; k < cells_; ++k) counts_[k] += other.counts_[k];
  }
}

template void JointHistogram::CountRowInto(uint64_t*, const uint16_t*, const uint16_t*, size_t) const;
template void JointHistogram::CountRowInto(uint32_t*, const uint16_t*, const uint16_t*, size_t) const;

Status JointHistogram::Write() const {
  if (counts32_) return WriteTextRaster(counts32_.get(), width_, height_);
  return WriteTextRaster(counts_.get(), width_, height_);
}

}  // namespace qs
