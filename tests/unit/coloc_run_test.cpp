/*
 * Checks that a ColocRun gives the same result to the bit however its input arrives: as one plane,
 * slice by slice, as a stream, or as distributions finished by other runs and merged. A Stack
 * generates the samples once and hands out views into them, so the compared runs read the same
 * data. The plane route is the reference that the other routes are held to. The last test instead
 * starts runs whose stop flag is already set.
 */
#include "coloc_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qs::ColocOptions;
using qs::ColocResult;
using qs::ColocRun;
using qs::PlaneView;
using qs::RunContext;

// depth slices of width x height, y following x, labels 0 to 3 in patches
// (the same as 16 and as 64 bits).
struct Stack {
  uint64_t width, height, depth;
  std::vector<uint16_t> x, y, labels16;
  std::vector<int64_t> labels64;

  Stack(uint64_t w, uint64_t h, uint64_t d, uint32_t levels, uint32_t seed) : width(w), height(h), depth(d) {
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < w * h * d; ++i) {
      const auto v = static_cast<uint16_t>(random() % levels);
      x.push_back(v);
      // Makes y rise with x but with noise: at 300 levels, v = 299 gives 149 plus 0 to 150, so y
      // lies between 149 and 299.
      y.push_back(static_cast<uint16_t>((v / 2 + random() % (levels / 2 + 1)) % levels));
      // The row starts again at 0 in each slice, so all slices carry the same patches, 7 wide and
      // 5 high. With 23 x 17 slices, i = 400 is column 9, row 0 of the second slice and gets label
      // 1.
      const uint64_t column = i % w, row = i / w % h;
      labels16.push_back(static_cast<uint16_t>((row / 5 + column / 7) % 4));
      labels64.push_back(labels16.back());
    }
  }
  uint64_t slice() const { return width * height; }
  // The view only points into the vectors, so the Stack must outlive its use, and z + slices must
  // not exceed depth. With labels 0 neither label pointer is set.
  PlaneView View(uint64_t z, uint64_t slices, int labels) const {
    PlaneView v;
    const uint64_t at = z * slice();
    v.x = x.data() + at;
    v.y = y.data() + at;
    if (labels == 16) v.labels.u16 = labels16.data() + at;
    if (labels == 64) v.labels.i64 = labels64.data() + at;
    v.width = width;
    v.height = height;
    v.depth = slices;
    return v;
  }
};

ColocOptions Options(int labels, uint64_t rounds) {
  ColocOptions o;
  o.labelled = labels != 0;
  o.rounds = rounds;
  // Block and seed are fixed because runs with random rounds are compared bit for bit.
  o.block = 2;
  o.seed = 11;
  return o;
}

// Bit for bit, NaN included.
void ExpectSame(const ColocResult& a, const ColocResult& b) {
  EXPECT_TRUE(a.distribution == b.distribution);
  // A size mismatch has to end the comparison here, since the loop indexes both vectors.
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t r = 0; r < a.rows.size(); ++r) {
    EXPECT_EQ(a.rows[r].label, b.rows[r].label);
    EXPECT_EQ(a.rows[r].pixels, b.rows[r].pixels);
    // Comparing bytes lets equal NaNs match, which == would not. The sizeof covers the values only
    // while they are stored inside the row itself.
    EXPECT_EQ(std::memcmp(a.rows[r].values.data(), b.rows[r].values.data(), sizeof a.rows[r].values), 0) << r;
  }
  ASSERT_EQ(a.random.size(), b.random.size());
  for (size_t r = 0; r < a.random.size(); ++r) {
    EXPECT_EQ(a.random[r].blocks, b.random[r].blocks);
    for (auto field : {&qs::PermutationResult::rounds, &qs::PermutationResult::mean, &qs::PermutationResult::sd,
                       &qs::PermutationResult::p_value}) {
      EXPECT_EQ(std::memcmp(&(a.random[r].*field), &(b.random[r].*field), sizeof(double)), 0) << r;
    }
  }
}

ColocResult AsPlane(const Stack& s, const ColocOptions& o, unsigned threads) {
  ColocRun run(o, RunContext{.threads = threads});
  EXPECT_TRUE(run.Reserve(s.x.size()).ok());
  const int labels = o.labelled ? 16 : 0;
  EXPECT_TRUE(run.AddPlane(s.View(0, s.depth, labels)).ok());
  ColocResult result;
  EXPECT_TRUE(run.Finish(result).ok());
  return result;
}

ColocResult AsSlices(const Stack& s, const ColocOptions& o, unsigned threads, int labels) {
  ColocRun run(o, RunContext{.threads = threads});
  // Unlike AsPlane, this reserves nothing beforehand and passes views of depth 1 in z order.
  for (uint64_t z = 0; z < s.depth; ++z) EXPECT_TRUE(run.AddSlice(s.View(z, 1, labels)).ok());
  ColocResult result;
  EXPECT_TRUE(run.Finish(result).ok());
  return result;
}

TEST(ColocRun, EveryPathAndThreadCountGivesTheSameResult) {
  const Stack s(23, 17, 4, 300, 5);
  for (const int labels : {0, 16}) {
    for (const uint64_t rounds : {uint64_t{0}, uint64_t{40}}) {
      SCOPED_TRACE(testing::Message() << "labels " << labels << ", rounds " << rounds);
      const ColocOptions o = Options(labels, rounds);
      const ColocResult want = AsPlane(s, o, 1);
      // Two empty results would compare equal and prove nothing.
      ASSERT_FALSE(want.rows.empty());
      EXPECT_EQ(want.random.size(), rounds > 0 ? want.rows.size() : 0);
      ExpectSame(AsPlane(s, o, 4), want);
      for (const unsigned threads : {1u, 4u}) {
        ExpectSame(AsSlices(s, o, threads, labels), want);
        // The reference was built from 16-bit labels, so this also shows that label width does not
        // matter.
        if (labels != 0) ExpectSame(AsSlices(s, o, threads, 64), want);
      }
    }
  }
}

TEST(ColocRun, StreamedAndPartialsGiveTheSameMeasures) {
  const Stack s(31, 19, 3, 1000, 7);
  for (const unsigned threads : {1u, 3u}) {
    const ColocResult want = AsPlane(s, Options(0, 0), threads);
    // Y in uneven runs, out of order.
    ColocRun streamed(Options(0, 0), RunContext{.threads = threads});
    ASSERT_TRUE(streamed.streams());
    ASSERT_TRUE(streamed.StartStream(s.x.data(), s.x.size()).ok());
    // For 1767 positions the cut is at 594, so the later 1173 go in first, each run with its
    // starting offset.
    const size_t n = s.x.size(), cut = n / 3 + 5;
    streamed.AddStream(s.y.data() + cut, cut, n - cut);
    streamed.AddStream(s.y.data(), 0, cut);
    ASSERT_TRUE(streamed.FinishStream().ok());
    ColocResult got;
    ASSERT_TRUE(streamed.Finish(got).ok());
    ExpectSame(got, want);

    // Each slice's distribution built by a run of its own, then added.
    for (const int labels : {0, 16}) {
      const ColocResult whole = AsPlane(s, Options(labels, 0), threads);
      ColocRun merged(Options(labels, 0), RunContext{.threads = threads});
      for (uint64_t z = 0; z < s.depth; ++z) {
        ColocRun part(Options(labels, 0), RunContext{.threads = threads});
        ASSERT_TRUE(part.AddPlane(s.View(z, 1, labels)).ok());
        qs::JointDistribution d;
        ASSERT_TRUE(part.FinishDistribution(d).ok());
        ASSERT_TRUE(merged.AddPartial(std::move(d)).ok());
      }
      ColocResult parts;
      ASSERT_TRUE(merged.Finish(parts).ok());
      ExpectSame(parts, whole);
    }
  }
}

// A series longer than one batch of positions is built in several batches
// and summed.
TEST(ColocRun, SlicesBeyondOneBatch) {
  const Stack s(1500, 1000, 13, 4096, 3);  // 19.5 million positions
  const ColocOptions o = Options(16, 0);
  ExpectSame(AsSlices(s, o, 4, 16), AsPlane(s, o, 4));
}

TEST(ColocRun, StopFlagStops) {
  const Stack s(40, 30, 2, 500, 9);
  const std::atomic<bool> stop{true};
  for (const uint64_t rounds : {uint64_t{0}, uint64_t{10}}) {
    ColocRun run(Options(16, rounds), RunContext{.threads = 2, .stop = &stop});
    const qs::Status added = run.AddPlane(s.View(0, s.depth, 16));
    EXPECT_EQ(added.kind(), qs::StatusKind::kStopped);
    EXPECT_EQ(added.message(), "stopped.");
  }
  // Even with nothing added, Finish must report the stop.
  ColocRun run(Options(0, 0), RunContext{.threads = 2, .stop = &stop});
  ColocResult result;
  EXPECT_EQ(run.Finish(result).message(), "stopped.");
}

}  // namespace
