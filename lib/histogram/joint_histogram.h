// The joint histogram of two sample streams: one row per Y bin, one column
// per X bin, 64-bit counters, or 32-bit ones where the caller knows that no
// more than 2^32 - 1 positions will be counted.  jointcount and stackcount
// both count through this one class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bin_index.h"
#include "large_block.h"
#include "status.h"

namespace qs {

class JointHistogram {
 public:
  JointHistogram() = default;
  JointHistogram(const JointHistogram&) = delete;
  JointHistogram& operator=(const JointHistogram&) = delete;

  // Prepares the bin tables and zeroed counters; false when the counters
  // cannot be allocated (their size in bytes included).  When at most
  // `mostPositions` positions will ever be counted and that is below 2^32,
  // the counters take 32 bits: half the memory, and more of them in cache.
  bool Allocate(const Axis& x, const Axis& y, uint64_t mostPositions = UINT64_MAX);
  // Zeroed counters of the same axes and width as `other`'s, counted through
  // its bin tables rather than tables of its own, so `other` must outlive
  // this histogram or its next Allocate; false when they cannot be had.
  bool AllocateLike(const JointHistogram& other);

  // The bin tables alone, for counting with CountRowTo into 64-bit
  // counters the caller owns: cells() + 1 of them, zeroed, row by row from Y
  // bin 0, the last a spare that gathers the positions without a bin.
  // Restricted to the Y bins [rowBegin, rowEnd), the positions of other rows
  // go to the spare as well, and `spare` (at least cells()) may name another
  // counter than cells(): threads counting bands of rows into the same
  // counters, each with a spare of its own, then never write the same one.
  void PrepareBins(const Axis& x, const Axis& y, int32_t rowBegin = 0, int32_t rowEnd = INT32_MAX,
                   uint64_t spare = UINT64_MAX);

  // Counts the n positions of one row pair: a position counts when both of
  // its values have a bin.
  void CountRow(const uint16_t* xs, const uint16_t* ys, size_t n) {
    if (counts32_) {
      CountRowInto(counts32_.get(), xs, ys, n);
    } else {
      CountRowInto(counts_.get(), xs, ys, n);
    }
  }

  // Counts the n positions of one row pair into the caller's counters (see
  // PrepareBins).
  // Reads the tables alone, so threads may count through one histogram at
  // once, each into counters of its own.
  void CountRowTo(uint64_t* counts, const uint16_t* xs, const uint16_t* ys, size_t n) const {
    CountRowInto(counts, xs, ys, n);
  }

  bool allocated() const { return counts_ || counts32_; }
  // The 64-bit counters, row by row from Y bin 0: cells() of them (none
  // when the counters took 32 bits).
  const uint64_t* counts() const { return counts_.get(); }
  uint64_t cells() const { return cells_; }
  // The counters' memory in bytes.
  uint64_t counterBytes() const { return (cells_ + 1) * (counts32_ ? sizeof(uint32_t) : sizeof(uint64_t)); }

  // Adds the counters of another histogram of the same axes and counter
  // width.  With 32-bit counters the caller knows that no sum passes
  // 2^32 - 1.
  void Add(const JointHistogram& other);

  // Writes the histogram to standard output as a text raster.
  Status Write() const;

 private:
  void SetAxes(const Axis& x, const Axis& y, uint64_t counterBytes, int32_t rowBegin = 0, int32_t rowEnd = INT32_MAX,
               uint64_t spare = UINT64_MAX);

  // Out of line: inlined into a caller's loop, the counting loop would
  // share the caller's registers.
  template <class Counter>
  void CountRowInto(Counter* counts, const uint16_t* xs, const uint16_t* ys, size_t n) const;

  // A value without a bin has the offset `spare_` (cells_ unless
  // PrepareBins says otherwise), so any sum with it is at least `spare_` and
  // lands in that spare counter past the cells.
  template <class Counter, class Offset>
  void Count(Counter* counts, const Offset* xo, const Offset* yo, const uint16_t* xs, const uint16_t* ys,
             size_t n) const;

  // Counters far larger than a core's cache: most increments miss it, and
  // one after the other each would wait for its line.  The cells of a block
  // of positions are found first, then each counter's line is asked for
  // kAhead increments before it is needed, so that many misses are under
  // way at once.  The counts are the same.
  static constexpr size_t kBlock = 512;
  static constexpr size_t kAhead = 16;
  template <class Counter>
  void CountPrefetched(Counter* counts, const uint16_t* xs, const uint16_t* ys, size_t n) const;

  template <class Offset>
  static void FillOffsets(std::vector<Offset>& xo, std::vector<Offset>& yo, const Axis& x, const Axis& y,
                          uint64_t spare, int32_t rowBegin, int32_t rowEnd);

  // Offsets of each sample value: X bin, and Y bin * X bins.  32-bit tables
  // (half the cache footprint) whenever every sum of two fits.
  bool narrow_ = false;
  std::vector<uint32_t> xOffset32_, yOffset32_;
  std::vector<uint64_t> xOffset64_, yOffset64_;
  const JointHistogram* tables_ = this;  // whose offsets are counted through
  LargeBlock<uint64_t> counts_;          // cells_ counters and the spare one
  LargeBlock<uint32_t> counts32_;        // the same, 32-bit, instead
  bool prefetch_ = false;                // large counters, 32-bit offsets
  uint64_t cells_ = 0;
  uint64_t spare_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace qs
