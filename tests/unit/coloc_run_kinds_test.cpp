// A coloc run on samples of other kinds than 8- and 16-bit unsigned: the
// same bits for any thread count, whether the planes come whole, as slices
// or as partial distributions, with the test on every kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coloc_run.h"
#include "value_distribution.h"

namespace qs {
namespace {

constexpr uint64_t kWidth = 37, kHeight = 23, kDepth = 3;
// 37 * 23 * 3 = 2553 samples. Both sides are odd, so blocks of side 2 leave a column and a row
// over.
constexpr size_t kN = kWidth * kHeight * kDepth;

template <class T>
struct Planes {
  std::vector<T> x, y;
  std::vector<int64_t> labels;
};

// Correlated channels with ties, negative values where the kind has them
// and, for reals, a few NaN; patches of three regions and background.
template <class T>
Planes<T> MakePlanes(uint64_t seed) {
  std::mt19937_64 g(seed);
  Planes<T> p;
  for (size_t i = 0; i < kN; ++i) {
    // Signed kinds run from -60 to 139 before the cast, unsigned ones from 0 to 199.
    const auto base = static_cast<int64_t>(g() % 200) - (std::numeric_limits<T>::is_signed ? 60 : 0);
    // The extra 20 for unsigned kinds cancels the -20, so other cannot go below 0 and wrap in the
    // cast.
    const int64_t other = base / 2 + static_cast<int64_t>(g() % 41) - 20 + (std::numeric_limits<T>::is_signed ? 0 : 20);
    if constexpr (std::is_floating_point_v<T>) {
      // Quarters and multiples of 0.75 this small are exact in float as well as double, so equal
      // integers stay ties.
      p.x.push_back(static_cast<T>(base) / T{4});
      p.y.push_back(static_cast<T>(other) * T{0.75});
    } else {
      p.x.push_back(static_cast<T>(base));
      p.y.push_back(static_cast<T>(other));
    }
    // Patches are 6 wide and 5 high and repeat in each slice; the value 0 is background, 1 to 3
    // are the regions.
    p.labels.push_back(static_cast<int64_t>((i % kWidth / 6 + i / kWidth % kHeight / 5) % 4));  // patches
  }
  if constexpr (std::is_floating_point_v<T>) {
    // The two NaN sit at different positions, so they cost two pixels and not one.
    p.x[5] = std::numeric_limits<T>::quiet_NaN();
    p.y[300] = std::numeric_limits<T>::quiet_NaN();
  }
  return p;
}

// The view points into p, which must outlive it. The offset first counts samples, so it has to be
// a multiple of a slice for the rows to line up.
template <class T>
PlaneView ViewOf(const Planes<T>& p, size_t first, uint64_t depth, bool labelled) {
  PlaneView v;
  v.xValues = p.x.data() + first;
  v.yValues = p.y.data() + first;
  if (labelled) v.labels.i64 = p.labels.data() + first;
  v.width = kWidth;
  v.height = kHeight;
  v.depth = depth;
  return v;
}

// Flattens a result to 64-bit words, so that vector equality compares bits: a NaN equals the same
// NaN, which == on doubles would deny, and 0 differs from -0.
std::vector<uint64_t> Bits(const ColocResult& r) {
  std::vector<uint64_t> bits;
  for (const RegionMeasures& row : r.rows) {
    bits.push_back(static_cast<uint64_t>(row.label));
    bits.push_back(row.pixels);
    for (const double v : row.values) bits.push_back(std::bit_cast<uint64_t>(v));
  }
  for (const PermutationResult& t : r.random) {
    for (const double v : {t.observed, t.rounds, t.mean, t.sd, t.p_value}) bits.push_back(std::bit_cast<uint64_t>(v));
  }
  bits.push_back(r.values.xNaN);
  bits.push_back(r.values.yNaN);
  return bits;
}

// The run of the planes whole (as one stack), slice by slice, or (without a
// test) as two partial distributions built apart.
enum class Way { kWhole, kSlices, kPartials };

// The options are the same for each way, so only the manner of adding and the thread count can
// make results differ. Use kPartials with rounds 0 only: a partial distribution is built from
// values and labels, without the width and height that blocks need.
template <class T>
ColocResult RunOn(const Planes<T>& p, bool labelled, uint64_t rounds, unsigned threads, Way way) {
  ColocOptions options;
  options.kind = KindOf<T>::kind;
  options.labelled = labelled;
  options.rounds = rounds;
  options.block = 2;
  options.seed = 9;
  ColocRun run(options, RunContext{.threads = threads});
  const size_t slice = kWidth * kHeight;
  if (way == Way::kWhole) {
    EXPECT_TRUE(run.AddPlane(ViewOf(p, 0, kDepth, labelled)).ok());
  } else if (way == Way::kSlices) {
    for (uint64_t z = 0; z < kDepth; ++z) EXPECT_TRUE(run.AddSlice(ViewOf(p, z * slice, 1, labelled)).ok());
  } else {
    // The parts are uneven on purpose of the ranges given, 851 and 1702 samples, and together
    // cover the planes once.
    for (const auto& [first, count] : {std::pair<size_t, size_t>{0, slice}, {slice, kN - slice}}) {
      ValueDistribution part;
      const T* x = p.x.data() + first;
      const T* y = p.y.data() + first;
      const RunContext context{.threads = threads};
      const Status s = labelled ? BuildValueDistribution(x, y, p.labels.data() + first, count, context, part)
                                : BuildValueDistribution(x, y, count, context, part);
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_TRUE(run.AddPartial(std::move(part)).ok());
    }
  }
  ColocResult result;
  const Status s = run.Finish(result);
  EXPECT_TRUE(s.ok()) << s.message();
  return result;
}

template <class T>
void ExpectSameEverywhere(uint64_t seed) {
  const Planes<T> p = MakePlanes<T>(seed);
  for (const bool labelled : {false, true}) {
    const std::vector<uint64_t> want = Bits(RunOn(p, labelled, 0, 1, Way::kWhole));
    const std::vector<uint64_t> tested = Bits(RunOn(p, labelled, 25, 1, Way::kWhole));
    for (const unsigned threads : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(KindName(KindOf<T>::kind)) + (labelled ? " labelled" : "") + " threads " +
                   std::to_string(threads));
      EXPECT_EQ(Bits(RunOn(p, labelled, 0, threads, Way::kWhole)), want);
      EXPECT_EQ(Bits(RunOn(p, labelled, 0, threads, Way::kSlices)), want);
      EXPECT_EQ(Bits(RunOn(p, labelled, 0, threads, Way::kPartials)), want);
      EXPECT_EQ(Bits(RunOn(p, labelled, 25, threads, Way::kWhole)), tested);
      EXPECT_EQ(Bits(RunOn(p, labelled, 25, threads, Way::kSlices)), tested);
    }
    // The test ran: rounds counted where a region has blocks.
    const ColocResult r = RunOn(p, labelled, 25, 2, Way::kWhole);
    ASSERT_EQ(r.random.size(), r.rows.size());
    // Without this, results whose test never ran would agree with each other and pass.
    EXPECT_EQ(r.random.front().rounds, 25);
  }
}

TEST(ColocRunKinds, SameBitsForAnyThreadCountAndAnyWayOfAdding) {
  ExpectSameEverywhere<uint32_t>(1);
  ExpectSameEverywhere<int8_t>(2);
  ExpectSameEverywhere<int16_t>(3);
  ExpectSameEverywhere<int32_t>(4);
  ExpectSameEverywhere<float>(5);
  ExpectSameEverywhere<double>(6);
}

TEST(ColocRunKinds, NaNCountedAndInfinityRefusedByName) {
  Planes<float> p = MakePlanes<float>(7);
  const ColocResult r = RunOn(p, false, 0, 2, Way::kWhole);
  EXPECT_EQ(r.values.xNaN, 1u);
  EXPECT_EQ(r.values.yNaN, 1u);
  // A pixel with NaN in either channel is left out of the pair count: 2553 - 2 = 2551.
  EXPECT_EQ(r.rows.front().pixels, kN - 2);
  p.y[17] = -std::numeric_limits<float>::infinity();
  ColocOptions options;
  options.kind = SampleKind::kFloat32;
  options.names = ChannelNames{"a.tif", "b.tif"};
  // The refusal must come from AddPlane, with or without the permutation test, and not wait for
  // Finish. The infinity is in y, so the message carries the second name.
  for (const uint64_t rounds : {uint64_t{0}, uint64_t{5}}) {
    options.rounds = rounds;
    ColocRun run(options, RunContext{.threads = 2});
    const Status s = run.AddPlane(ViewOf(p, 0, kDepth, false));
    EXPECT_EQ(s.message(), "b.tif : infinite sample.");
    EXPECT_EQ(s.kind(), StatusKind::kInput);
  }
}

}  // namespace
}  // namespace qs
