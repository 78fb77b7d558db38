// The x86-64 vector kernels of the nearest-seed fill against their plain
// twins: the very same numbers, bit for bit, on candidates made for ties.
#include "seed_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace qs;

namespace {

using namespace seed_kernels;

#ifdef SEEDMAP_X86_KERNELS

// Candidates on a quarter-pixel grid around the pixels, some nudged by one
// rounding step, some far away: many equal and nearly equal distances.
std::vector<double> Coordinates(std::mt19937_64& rng, size_t n) {
  std::vector<double> v(n);
  for (double& c : v) {
    // Quarter steps from -4 to 11.75, all exact in binary, so equal distances come out exactly
    // equal.
    c = static_cast<double>(rng() % 64) * 0.25 - 4;
    // Moves about one value in four to the adjacent double, up or down, which turns an exact tie
    // into a difference in the last bits.
    if (rng() % 4 == 0) c = std::nextafter(c, rng() % 2 ? 1e9 : -1e9);
    if (rng() % 16 == 0) c *= 1e7;
  }
  return v;
}

// The count is in doubles, not bytes. Equal bits is stricter than ==, since 0 and -0 differ here.
void ExpectSameBits(const double* a, const double* b, int count, const char* what) {
  EXPECT_EQ(std::memcmp(a, b, sizeof(double) * static_cast<size_t>(count)), 0) << what;
}

TEST(SeedKernels, RowSse2MatchesPlain) {
  std::mt19937_64 rng(1);
  // With a single candidate there is no runner-up, yet both kernels must still leave the same
  // value in second.
  for (size_t n : {size_t{1}, size_t{2}, size_t{5}, size_t{17}, size_t{64}}) {
    for (int round = 0; round < 50; ++round) {
      const std::vector<double> x = Coordinates(rng, n), q = Coordinates(rng, n);
      std::vector<double> squares(n);
      // The row kernels take the second coordinate already squared, while the block kernels below
      // take y and row0.
      for (size_t j = 0; j < n; ++j) squares[j] = q[j] * q[j];
      const double column0 = static_cast<double>(rng() % 8) - 2;
      // Left uninitialised, so each kernel has to write all four entries of its three arrays
      // before they are compared whole.
      double b1[4], s1[4], a1[4], b2[4], s2[4], a2[4];
      NearestTwoRowPlain(x.data(), squares.data(), n, column0, b1, s1, a1);
      NearestTwoRowSse2(x.data(), squares.data(), n, column0, b2, s2, a2);
      ExpectSameBits(b1, b2, 4, "best");
      ExpectSameBits(s1, s2, 4, "second");
      ExpectSameBits(a1, a2, 4, "arg");
      if (HasFailure()) return;
    }
  }
}

TEST(SeedKernels, BlockAvx2MatchesPlain) {
  // The kernel can be compiled in and still not be runnable, so the processor is asked before the
  // first AVX2 call.
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(2);
  std::vector<int32_t> labels(64);
  // 64 labels cover the largest n, so any candidate index is a valid subscript. The values run 0,
  // 7, 1, 8 and so on within 0 to 12, so many candidates share a label.
  for (size_t j = 0; j < labels.size(); ++j) labels[j] = static_cast<int32_t>(j * 7 % 13);
  for (size_t n : {size_t{1}, size_t{2}, size_t{5}, size_t{17}, size_t{64}}) {
    for (int round = 0; round < 50; ++round) {
      const std::vector<double> x = Coordinates(rng, n), y = Coordinates(rng, n);
      const double column0 = static_cast<double>(rng() % 8) - 2, row0 = static_cast<double>(rng() % 8) - 2;
      // Sixteen results are four rows of four; the loop below passes one row at a time by
      // offsetting with 4 * row.
      double b1[16], s1[16], a1[16], b2[16], s2[16], a2[16];
      NearestTwoBlockPlain(x.data(), y.data(), n, column0, row0, b1, s1, a1);
      NearestTwoBlockAvx2(x.data(), y.data(), n, column0, row0, b2, s2, a2);
      ExpectSameBits(b1, b2, 16, "best");
      ExpectSameBits(s1, s2, 16, "second");
      ExpectSameBits(a1, a2, 16, "arg");
      for (int row = 0; row < 4; ++row) {
        // -1 is not among the labels, so an entry that only one kernel writes shows up. The arrays
        // are compared even when the answer is false.
        int32_t out1[4] = {-1, -1, -1, -1}, out2[4] = {-1, -1, -1, -1};
        const bool clear1 = LabelFourClearPlain(b1 + 4 * row, s1 + 4 * row, a1 + 4 * row, labels.data(), out1);
        const bool clear2 = LabelFourClearAvx2(b1 + 4 * row, s1 + 4 * row, a1 + 4 * row, labels.data(), out2);
        EXPECT_EQ(clear1, clear2);
        EXPECT_EQ(std::memcmp(out1, out2, sizeof out1), 0);
      }
      if (HasFailure()) return;
    }
  }
}

TEST(SeedKernels, SplitSse2MatchesPlain) {
  std::mt19937_64 rng(3);
  const size_t n = 200;
  const std::vector<double> x = Coordinates(rng, n), y = Coordinates(rng, n);
  // Half as many entries as seeds, drawn at random, so indices are unordered and may repeat.
  std::vector<uint32_t> list(n / 2);
  for (uint32_t& k : list) k = static_cast<uint32_t>(rng() % n);
  for (int round = 0; round < 200; ++round) {
    // Children of two to eight pixels a side, limits on the quarter grid so
    // that seeds fall exactly on them; -1 for a child beyond the map.
    const double i0 = static_cast<double>(rng() % 8) - 4, r0 = static_cast<double>(rng() % 8) - 4;
    const double w = static_cast<double>(2 + rng() % 7), h = static_cast<double>(2 + rng() % 7);
    // The second span starts one before the first ends: i0 = 0 and w = 4 give {0, 4} and {3, 7}. A
    // seed may therefore belong to several children.
    SplitBox box = {{i0, i0 + w}, {i0 + w - 1, i0 + 2 * w - 1}, {r0, r0 + h}, {r0 + h - 1, r0 + 2 * h - 1}, {}};
    // The step 0.0625 is 0.25 squared, so squares of quarter-grid offsets can equal a limit
    // exactly.
    for (double& limit : box.limit) limit = rng() % 5 == 0 ? -1 : static_cast<double>(rng() % 200) * 0.0625;
    // A null list goes with a count of n and stands for all seeds; otherwise count is the list's
    // length. The casts give both initialisers one type.
    for (const uint32_t* l : {static_cast<const uint32_t*>(nullptr), static_cast<const uint32_t*>(list.data())}) {
      const size_t count = l == nullptr ? n : list.size();
      std::vector<uint32_t> plain[4], sse2[4];
      uint32_t* toPlain[4];
      uint32_t* toSse2[4];
      for (int c = 0; c < 4; ++c) {
        // Each child gets room for n indices, enough even if it keeps every seed.
        plain[c].assign(n, 0), sse2[c].assign(n, 0);
        toPlain[c] = plain[c].data(), toSse2[c] = sse2[c].data();
      }
      size_t keptPlain[4] = {}, keptSse2[4] = {};
      SplitSeedsPlain(x.data(), y.data(), l, count, box, toPlain, keptPlain);
      SplitSeedsSse2(x.data(), y.data(), l, count, box, toSse2, keptSse2);
      for (int c = 0; c < 4; ++c) {
        // Checked first because the comparison below uses the plain count for both lists. Order
        // matters there, and entries past the count are ignored.
        ASSERT_EQ(keptPlain[c], keptSse2[c]) << "child " << c;
        EXPECT_TRUE(
            std::equal(plain[c].begin(), plain[c].begin() + static_cast<ptrdiff_t>(keptPlain[c]), sse2[c].begin()))
            << "child " << c;
      }
    }
  }
}

#else

// Keeps the suite visible as skipped where SEEDMAP_X86_KERNELS is not defined.
TEST(SeedKernels, PlainOnly) { GTEST_SKIP() << "only the plain kernels are built here"; }

#endif

}  // namespace
