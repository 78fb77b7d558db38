// Costes' significance test by block permutation.
//
// The image (each slice of a stack on its own) is cut into the grid of B x B
// blocks that starts at pixel (0, 0); a region keeps the blocks wholly inside
// the image whose B^2 labels all are the region's, numbered 0..m-1 in
// row-major order (slice, block row, block column).  A round draws a
// permutation pi of 0..m-1 by Fisher-Yates and pairs pixel o of block q of Y
// with pixel o of block pi(q) of X; its r is Pearson's r over those pairs.
// Only the sum of products changes from round to round, so a round is one
// pass over the region's blocks, and every sum is an exact integer.
//
// The draws are SplitMix64's, seeded S + L * gamma for the region labelled L,
// each index drawn by rejection: the results depend on nothing but the data,
// B, the number of rounds and S.  In particular not on the thread count:
// rounds run in parallel from the generator state they would start from if
// no draw were rejected, and the rare round whose true start differs (a draw
// before it was rejected) is run again from the right state.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "large_array.h"
#include "parallel_tasks.h"
#include "status.h"

namespace qs {

// The SplitMix64 generator.
class SplitMix64 {
 public:
  static constexpr uint64_t kGamma = 0x9E3779B97F4A7C15u;

  explicit SplitMix64(uint64_t state) : state_(state) {}

  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint64_t Next() { return Mix(state_ += kGamma); }

  // Uniform in [0, k) for k >= 1: v = Next() is taken when it is below
  // 2^64 - (2^64 mod k), the largest multiple of k that fits, and gives
  // v mod k; otherwise the draw is repeated.
  uint64_t Below(uint64_t k) {
    for (;;) {
      const uint64_t v = Next();
      if (Accepted(v, k)) return v % k;
    }
  }
  static bool Accepted(uint64_t v, uint64_t k) {
    // Only values above 2^64 - k can be among the 2^64 mod k < k rejected.
    if (v <= 0 - k) return true;
    const uint64_t rejected = (0 - k) % k;
    return rejected == 0 || v < 0 - rejected;
  }

  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

// The rounds' r counted into kRoundsBins equal bins from low to high, the
// least and greatest of the rounds' r and the observed r (bins all empty
// and low, high nan when no round's r is a number).  Only the first
// kBinnedRegions regions' rounds are binned, so that many regions hold no
// more than their results; the others' bins are empty (no counts at all).
inline constexpr size_t kRoundsBins = 40;
inline constexpr size_t kBinnedRegions = 12;
struct RoundsHistogram {
  double low, high;
  std::vector<uint64_t> counts;
};

// One region's result; every field is nan when the region has fewer than 2
// blocks.
struct PermutationResult {
  uint64_t blocks = 0;          // m
  double observed;              // Pearson's r over the blocks' pixels as they are
  double rounds;                // rounds whose r is a number
  double mean;                  // mean of the rounds' r
  double sd;                    // their standard deviation, divisor rounds - 1
  double p_value;               // (1 + #{r_k >= observed}) / (rounds + 1)
  RoundsHistogram histogram{};  // of the rounds' r, for pictures
};

// Collects the blocks of every region from the rows of the images, then runs
// the test on any regions.
class BlockPermutationTest {
 public:
  // block: B, at least 1.  wide: samples up to 65535 (otherwise up to 255,
  // kept in a byte each).  labelled: rows come with a label row; without,
  // every block belongs to the one region labelled 0.
  BlockPermutationTest(uint64_t block, bool wide, bool labelled);

  // Room for the blocks of this many pixels in all, asked for at once
  // instead of grown into; a hint only.
  Status Reserve(uint64_t pixels);

  // Starts the next slice (the first one too), `width` samples a row.  The
  // rows of the previous slice that do not complete a block row are left
  // out, as blocks not wholly inside it.
  void StartSlice(uint64_t width);
  // The next row of the slice: `width` samples of each channel and, when
  // labelled, `width` labels.
  Status AddRow(const uint16_t* x, const uint16_t* y, const int64_t* labels);

  // The test with `rounds` rounds and seed `seed` on the region of each
  // label, results in the same order.  Without labels the one region is
  // label 0.  Runs on up to `threads` threads and gives the same results for
  // any number; returns early (with a failure) when *stop becomes true.
  // Fails with "memory allocation error." when the rounds' results cannot
  // be held (a large region holds 24 bytes a round), and "stopped.".
  Status Run(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, unsigned threads,
             std::vector<PermutationResult>& results, const std::atomic<bool>* stop = nullptr);
  // The same on context.threads threads, stopped by context.stop.
  Status Run(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, const RunContext& context,
             std::vector<PermutationResult>& results);

  uint64_t block() const { return block_; }

 private:
  struct Region {
    int64_t label;
    uint64_t begin, end;  // blocks
  };

  Status Group();
  // Room for this many blocks in all (capacity_ then says so).
  Status Hold(uint64_t blocks);
  template <class Sample>
  Status AddRowOf(const uint16_t* x, const uint16_t* y, const int64_t* labels);
  template <class Sample>
  Status RunOn(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, const RunContext& context,
               std::vector<PermutationResult>& results);
  template <class Sample>
  void MoveBlock(Sample* channel, uint64_t from, uint64_t to);

  uint64_t block_;
  uint64_t blockSamples_;  // B^2
  bool wide_;
  bool labelled_;

  // Blocks in order: B^2 samples each, row by row within the block.
  LargeArray<uint8_t> x8_, y8_;
  LargeArray<uint16_t> x16_, y16_;
  LargeArray<int64_t> blockLabels_;
  uint64_t blocks_ = 0;    // complete blocks kept
  uint64_t capacity_ = 0;  // blocks the arrays hold

  // The block row being filled.
  uint64_t width_ = 0;
  uint64_t rowInBlock_ = 0;
  std::vector<int64_t> rowLabel_;  // each block's label so far
  std::vector<uint8_t> rowWhole_;  // each block's pixels all carry it so far

  bool grouped_ = false;
  std::vector<Region> regions_;  // by label, once grouped
};

}  // namespace qs
