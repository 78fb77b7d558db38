// The block permutation test against a plain twin: blocks collected one by
// one, each permutation drawn with its own Fisher-Yates loop and applied to
// whole blocks, every round one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "randomize.h"

namespace {

using qs::BlockPermutationTest;
using qs::PermutationResult;
using qs::SplitMix64;
using qs::Status;

// Samples and labels lie row by row: (r, c) is at r * width + c.
struct Slice {
  uint64_t width, height;
  std::vector<uint16_t> x, y;
  std::vector<int64_t> labels;  // empty without labels
};

// Gathers the whole blocks of all slices into one list, then moves x blocks against y blocks that
// stay in place. The block side must not be 0, or the loops over blocks would not advance. When
// draws is given, it receives the number of generator steps, rejected ones included, unless the
// function returns early.
PermutationResult Twin(const std::vector<Slice>& slices, uint64_t B, bool labelled, int64_t label, uint64_t rounds,
                       uint64_t seed, uint64_t* draws = nullptr) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<uint16_t>> bx, by;
  for (const Slice& s : slices) {
    // Only whole blocks count, laid out from the top left corner: a width of 31 with B = 3 gives
    // 10 blocks across and leaves out the last column.
    for (uint64_t br = 0; br + B <= s.height; br += B) {
      for (uint64_t bc = 0; bc + B <= s.width; bc += B) {
        std::vector<uint16_t> xs, ys;
        // With labels, 0 is background and never has blocks; without them each whole block is
        // taken.
        bool in = !labelled || label != 0;
        for (uint64_t r = br; r < br + B; ++r) {
          for (uint64_t c = bc; c < bc + B; ++c) {
            // A single pixel of another label drops the whole block.
            if (labelled && s.labels[r * s.width + c] != label) in = false;
            xs.push_back(s.x[r * s.width + c]);
            ys.push_back(s.y[r * s.width + c]);
          }
        }
        if (in) bx.push_back(xs), by.push_back(ys);
      }
    }
  }
  PermutationResult result{bx.size(), nan, nan, nan, nan, nan};
  const uint64_t m = bx.size();
  // Fewer than two blocks cannot be permuted, so rounds stays nan here; a constant channel gives
  // rounds 0 instead.
  if (m < 2) return result;
  // Pairs y block q with x block perm[q], keeping each pixel's place within its block.
  auto pearson = [&](const std::vector<uint64_t>& perm) {
    __extension__ typedef __int128 I128;
    // Integer sums are exact, so the order of adding cannot change r, which ExpectSame compares
    // bit for bit. For 490,000 pixels of 16 bits n * sxx can near 2^70, too much for 64 bits.
    I128 n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (uint64_t q = 0; q < m; ++q) {
      for (uint64_t o = 0; o < B * B; ++o) {
        const I128 xv = bx[perm[q]][o], yv = by[q][o];
        n += 1, sx += xv, sy += yv, sxx += xv * xv, syy += yv * yv, sxy += xv * yv;
      }
    }
    const I128 vx = n * sxx - sx * sx, vy = n * syy - sy * sy;
    if (vx == 0 || vy == 0) return nan;
    // The variances are converted before they are multiplied, since their integer product could
    // pass 128 bits. The places where rounding happens matter to the bit comparison.
    return static_cast<double>(n * sxy - sx * sy) / std::sqrt(static_cast<double>(vx) * static_cast<double>(vy));
  };
  std::vector<uint64_t> identity(m);
  for (uint64_t q = 0; q < m; ++q) identity[q] = q;
  result.observed = pearson(identity);
  if (std::isnan(result.observed)) {
    result.rounds = 0;
    return result;
  }
  // Each label gets its own start, so its result does not depend on which other labels are tested.
  // A negative label wraps modulo 2^64.
  SplitMix64 random(seed + static_cast<uint64_t>(label) * SplitMix64::kGamma);
  const uint64_t start = random.state();
  std::vector<double> r;
  for (uint64_t k = 0; k < rounds; ++k) {
    // Each round starts from the identity and not from the last permutation, so it depends only on
    // where its draws begin.
    std::vector<uint64_t> perm = identity;
    // One round makes m - 1 calls of Below, with bounds m down to 2. RejectedDrawShiftsLaterRounds
    // builds its seed on this order and count.
    for (uint64_t i = m - 1; i >= 1; --i) std::swap(perm[i], perm[random.Below(i + 1)]);
    r.push_back(pearson(perm));
  }
  // The state grows by kGamma with each draw, so the difference is the draw count times gamma
  // modulo 2^64; gamma is odd and therefore has an inverse.
  if (draws != nullptr) *draws = (random.state() - start) * 0xF1DE83E19937733Du;  // times gamma's inverse
  result.rounds = static_cast<double>(rounds);
  double sum = 0, squares = 0;
  uint64_t atLeast = 0;
  for (double v : r) sum += v, atLeast += v >= result.observed;
  result.mean = rounds > 0 ? sum / static_cast<double>(rounds) : nan;
  for (double v : r) squares += (v - result.mean) * (v - result.mean);
  // The divisor is rounds - 1, so a single round has a mean but no sd.
  result.sd = rounds > 1 ? std::sqrt(squares / static_cast<double>(rounds - 1)) : nan;
  // The observed arrangement counts as one of the rounds, so p is never 0: 25 rounds that all stay
  // below the observed r give 1/26.
  result.p_value = static_cast<double>(1 + atLeast) / static_cast<double>(rounds + 1);
  return result;
}

// Feeds the slices row by row, StartSlice first for each, and passes null labels for an unlabelled
// test. A failed status is recorded but does not stop the feeding.
std::vector<PermutationResult> Kernel(const std::vector<Slice>& slices, uint64_t B, bool wide, bool labelled,
                                      const std::vector<int64_t>& labels, uint64_t rounds, uint64_t seed,
                                      unsigned threads) {
  BlockPermutationTest test(B, wide, labelled);
  for (const Slice& s : slices) {
    test.StartSlice(s.width);
    for (uint64_t r = 0; r < s.height; ++r) {
      const Status status = test.AddRow(s.x.data() + r * s.width, s.y.data() + r * s.width,
                                        labelled ? s.labels.data() + r * s.width : nullptr);
      EXPECT_TRUE(status.ok()) << status.message();
    }
  }
  std::vector<PermutationResult> results;
  const Status status = test.Run(labels, rounds, seed, threads, results);
  EXPECT_TRUE(status.ok()) << status.message();
  return results;
}

// Bit for bit, nan equal to nan.
void ExpectSame(const PermutationResult& a, const PermutationResult& b) {
  EXPECT_EQ(a.blocks, b.blocks);
  const double av[] = {a.observed, a.rounds, a.mean, a.sd, a.p_value};
  const double bv[] = {b.observed, b.rounds, b.mean, b.sd, b.p_value};
  for (int i = 0; i < 5; ++i) {
    // A nan may differ in sign or payload, so it is matched by kind; other values must match in
    // every bit, which also tells -0 from 0. The histogram is left out because Twin makes none.
    if (std::isnan(av[i])) {
      EXPECT_TRUE(std::isnan(bv[i])) << "field " << i << ": nan, " << bv[i];
    } else {
      EXPECT_EQ(std::memcmp(&av[i], &bv[i], sizeof(double)), 0) << "field " << i << ": " << av[i] << ", " << bv[i];
    }
  }
}

// Correlated channels with a few label regions: big ones, one of a single
// block, one of partial blocks only, and a negative label.
Slice MakeSlice(uint64_t width, uint64_t height, uint16_t top, uint64_t seed) {
  std::mt19937_64 random(seed);
  Slice s{width, height, {}, {}, {}};
  for (uint64_t r = 0; r < height; ++r) {
    for (uint64_t c = 0; c < width; ++c) {
      const auto base = static_cast<uint16_t>(random() % (uint64_t{top} + 1));
      s.x.push_back(base);
      // y is x plus noise of up to a quarter of top, wrapped to stay within 0..top: with top 255,
      // 250 + 20 becomes 14.
      s.y.push_back(static_cast<uint16_t>((base + random() % (uint64_t{top} / 4 + 1)) % (uint64_t{top} + 1)));
      int64_t label = c < width / 2 ? 1 : (r < height / 2 ? 7 : -3);
      if (r < 3 && c >= 3 && c < 6) label = 9;  // one block of 3
      if (r == height - 1 && c == width - 1) label = 11;
      // Later assignments win, so these scattered zeros break up blocks of the large regions. None
      // falls in the patch of label 9, which stays one whole block for B = 3.
      if ((r * 31 + c * 17) % 53 == 0) label = 0;
      s.labels.push_back(label);
    }
  }
  return s;
}

// Twin draws from this same class, so a comparison with it could not show a changed generator;
// fixed values can.
TEST(SplitMix64, PublishedSequence) {
  SplitMix64 random(1234567);
  for (uint64_t want : {6457827717110365317u, 3203168211198807973u, 9817491932198370423u, 4593380528125082431u,
                        16408922859458223821u}) {
    EXPECT_EQ(random.Next(), want);
  }
}

TEST(SplitMix64, RejectsOnlyTheTopRemainder) {
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // 2^64 mod 3 = 1: only 2^64 - 1 is refused.
  EXPECT_TRUE(SplitMix64::Accepted(top - 1, 3));
  EXPECT_FALSE(SplitMix64::Accepted(top, 3));
  // k = 2^63 + 1 refuses the top 2^63 - 1 values.
  const uint64_t k = (uint64_t{1} << 63) + 1;
  EXPECT_TRUE(SplitMix64::Accepted(uint64_t{1} << 63, k));
  EXPECT_FALSE(SplitMix64::Accepted((uint64_t{1} << 63) + 1, k));
  // Powers of two refuse nothing.
  EXPECT_TRUE(SplitMix64::Accepted(top, 1));
  EXPECT_TRUE(SplitMix64::Accepted(top, uint64_t{1} << 20));
}

TEST(BlockPermutation, MatchesTwinForAnyThreadCount) {
  struct Case {
    const char* name;
    uint64_t width, height, slices, B;
    uint16_t top;
    bool labelled;
    uint64_t rounds, seed;
  };
  const Case cases[] = {
      {"8-bit, B 3, labels", 31, 20, 1, 3, 255, true, 25, 0},
      {"16-bit, B 2, stack of 3 ragged slices", 17, 13, 3, 2, 65535, true, 9, 42},
      {"no labels, B 3, width not a multiple", 20, 11, 1, 3, 4095, false, 40, 7},
      {"B 1", 9, 9, 1, 1, 255, false, 5, 3},
      {"B 5", 23, 16, 2, 5, 65535, true, 12, 99},
      {"B 7, one block per slice", 7, 7, 2, 7, 255, false, 6, 1},
      {"one round", 12, 12, 1, 3, 255, false, 1, 5},
      {"two regions whose rounds are shared among tasks", 100, 100, 1, 3, 4095, true, 3000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Slice> slices;
    // Each further slice is one wider and one lower, as in 17 x 13, 18 x 12, 19 x 11, so blocks
    // must be laid out anew per slice.
    for (uint64_t i = 0; i < c.slices; ++i) slices.push_back(MakeSlice(c.width + i, c.height - i, c.top, 10 * i + 1));
    // Label 2 occurs nowhere and 0 is background; both must come back without blocks, in their
    // places in the list.
    const std::vector<int64_t> labels =
        c.labelled ? std::vector<int64_t>{-3, 0, 1, 2, 7, 9, 11} : std::vector<int64_t>{0};
    for (unsigned threads : {1u, 3u, 8u}) {
      const auto results = Kernel(slices, c.B, c.top > 255, c.labelled, labels, c.rounds, c.seed, threads);
      ASSERT_EQ(results.size(), labels.size());
      for (size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE("label " + std::to_string(labels[i]) + ", threads " + std::to_string(threads));
        ExpectSame(results[i], Twin(slices, c.B, c.labelled, labels[i], c.rounds, c.seed));
        // The picture's bins hold every round with an r, and span the
        // observed r.
        const qs::RoundsHistogram& h = results[i].histogram;
        uint64_t binned = 0;
        for (uint64_t n : h.counts) binned += n;
        // A region with fewer than two blocks has nan rounds and must have empty bins.
        EXPECT_EQ(static_cast<double>(binned), std::isnan(results[i].rounds) ? 0.0 : results[i].rounds);
        if (binned > 0 && std::isfinite(results[i].observed)) {
          EXPECT_LE(h.low, results[i].observed);
          EXPECT_GE(h.high, results[i].observed);
        }
      }
    }
  }
}

// The 16 blocks are enough to permute, but a constant y leaves r undefined: rounds is 0 and the
// statistics are nan.
TEST(BlockPermutation, ConstantChannelHasNoRounds) {
  Slice s = MakeSlice(12, 12, 255, 4);
  std::fill(s.y.begin(), s.y.end(), 5);
  const auto results = Kernel({s}, 3, false, false, {0}, 10, 0, 2);
  EXPECT_EQ(results[0].blocks, 16u);
  EXPECT_EQ(results[0].rounds, 0);
  EXPECT_TRUE(std::isnan(results[0].observed) && std::isnan(results[0].mean) && std::isnan(results[0].sd) &&
              std::isnan(results[0].p_value));
}

// Inverse of SplitMix64's output function: the state that yields a value.
uint64_t Unmix(uint64_t z) {
  auto unshift = [](uint64_t y, int s) {
    uint64_t x = y;
    // x starts with its top s bits right, and each pass makes s more right; for s = 31 that is 62
    // bits after one pass and all 64 after two.
    for (int i = 0; i < 64 / s + 1; ++i) x = y ^ (x >> s);
    return x;
  };
  auto inverse = [](uint64_t a) {
    uint64_t v = a;
    // Newton's step modulo 2^64 for odd a: v = a is right in its lowest 3 bits and each step
    // doubles that, 6, 12, 24, 48, 96, so six steps are more than enough.
    for (int i = 0; i < 6; ++i) v *= 2 - a * v;
    return v;
  };
  z = unshift(z, 31) * inverse(0x94D049BB133111EBu);
  z = unshift(z, 27) * inverse(0xBF58476D1CE4E5B9u);
  return unshift(z, 30);
}

// Rounds shared among threads start where they would if no draw were
// rejected; a seed made so that the first draw of round 3 is rejected
// shifts every later round by one draw, and the kernel must notice.
TEST(BlockPermutation, RejectedDrawShiftsLaterRounds) {
  const uint64_t side = 700, m = side * side, rounds = 10;
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  ASSERT_EQ(SplitMix64::Mix(Unmix(top)), top);
  ASSERT_FALSE(SplitMix64::Accepted(top, m));
  // Draw j outputs Mix(seed + j * kGamma). Rounds 0 to 2 take 3 * 489,999 = 1,469,997 draws, so
  // draw 1,469,998 is the first of round 3, and this seed makes it output top. Label 0 adds
  // nothing to the seed.
  const uint64_t seed = Unmix(top) - (3 * (m - 1) + 1) * SplitMix64::kGamma;
  Slice s = MakeSlice(side, side, 65535, 8);
  uint64_t draws = 0;
  const PermutationResult want = Twin({s}, 1, false, 0, rounds, seed, &draws);
  // One draw beyond the plain count proves that the rejection took place; without it the
  // comparison below would not exercise the shift.
  EXPECT_EQ(draws, rounds * (m - 1) + 1);
  for (unsigned threads : {1u, 2u, 5u}) {
    ExpectSame(Kernel({s}, 1, true, false, {0}, rounds, seed, threads)[0], want);
  }
}

// Rounds whose results could never be held are no room, not an abort; the
// same test then runs as before.
TEST(BlockPermutation, HugeRoundCountsAreNoRoom) {
  const Slice s = MakeSlice(12, 12, 255, 4);
  BlockPermutationTest test(3, false, false);
  test.StartSlice(s.width);
  for (uint64_t r = 0; r < s.height; ++r) ASSERT_TRUE(test.AddRow(&s.x[r * s.width], &s.y[r * s.width], nullptr).ok());
  const std::vector<int64_t> labels{0};
  // As doubles, 2^59 results would take 2^62 bytes and 2^60 would take 2^63; for the last count
  // even rounds + 1 wraps to 0.
  for (uint64_t rounds : {uint64_t{1} << 59, uint64_t{1} << 60, std::numeric_limits<uint64_t>::max()}) {
    SCOPED_TRACE(rounds);
    for (unsigned threads : {1u, 4u}) {
      std::vector<PermutationResult> results;
      const Status status = test.Run(labels, rounds, 0, threads, results);
      EXPECT_EQ(status.kind(), qs::StatusKind::kMemory);
      EXPECT_EQ(status.message(), "memory allocation error.");
    }
  }
  std::vector<PermutationResult> results;
  // A failed Run must leave the added rows intact, since they are not added again here.
  ASSERT_TRUE(test.Run(labels, 7, 3, 2, results).ok());
  ExpectSame(results[0], Twin({s}, 3, false, 0, 7, 3));
}

// A block side far larger than a small labelled image has no block to move:
// the test must not hold B^2 samples for the moves (which would be no room
// at once for this side), and the region has no rounds.
TEST(BlockPermutation, BlockLargerThanTheImageHoldsNothing) {
  const Slice s = MakeSlice(12, 12, 255, 4);
  // For this side B^2 is 2^40 samples, against the 144 of the image.
  BlockPermutationTest test(uint64_t{1} << 20, false, true);
  test.StartSlice(s.width);
  const std::vector<int64_t> row(s.width, 1);
  for (uint64_t r = 0; r < s.height; ++r)
    ASSERT_TRUE(test.AddRow(&s.x[r * s.width], &s.y[r * s.width], row.data()).ok());
  const std::vector<int64_t> labels{1};
  std::vector<PermutationResult> results;
  ASSERT_TRUE(test.Run(labels, 3, 0, 2, results).ok());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].blocks, 0u);
  EXPECT_TRUE(std::isnan(results[0].p_value));
}

}  // namespace
