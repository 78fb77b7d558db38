// Counting and binning sample arrays of every kind and layout, on each of
// the counting paths (few positions, bin tables, two threads with counters
// of their own, two bands of rows, real values with and without their
// tables), against a brute-force count by the rule itself.
#include "sample_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bin_index.h"

using namespace qs;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// n samples of one kind, stored in a byte buffer: the values are drawn from
// a small pool (edges, not a number, extremes of the kind) so that the
// reference decides each distinct value once.
struct Samples {
  SampleKind kind;
  size_t itemsize;
  std::vector<unsigned char> bytes;
  std::vector<double> pool;      // the distinct values, as the kind holds them
  std::vector<uint32_t> values;  // each sample's value in the pool
};

template <class T>
double Store(Samples& s, double value, bool swapped) {
  const T v = static_cast<T>(value);
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if (swapped) std::reverse(b, b + sizeof(T));
  s.bytes.insert(s.bytes.end(), b, b + sizeof(T));
  return static_cast<double>(v);
}

// The pool of a kind: values that exist in it.
std::vector<double> Pool(SampleKind kind, const Axis& axis, std::mt19937_64& random) {
  std::vector<double> pool = {0, 1, 2, 3, 7, 10, 11, 12, 100, 127, 200, 255};
  for (int k = 0; k < 300; ++k) pool.push_back(std::floor(axis.base + k * axis.step));
  const bool real = kind == SampleKind::kFloat32 || kind == SampleKind::kFloat64;
  const bool wide = kind != SampleKind::kUInt8 && kind != SampleKind::kInt8;
  const bool sign = kind == SampleKind::kInt8 || kind == SampleKind::kInt16 || kind == SampleKind::kInt32 || real;
  if (wide) {
    for (double v : {1000.0, 4095.0, 4096.0, 65535.0}) pool.push_back(v);
  }
  if (sign) {
    for (double v : {-1.0, -2.0, -100.0, -128.0}) pool.push_back(v);
  }
  if (kind == SampleKind::kInt32 || kind == SampleKind::kUInt32 || real) {
    for (double v : {2147483647.0, 1e6, 65536.0}) pool.push_back(v);
  }
  if (real) {
    for (double v : {kNaN, kInf, -kInf, -0.0, 1e30, -1e30, 1.5, 10.999999, 11.000001}) pool.push_back(v);
    for (int k = 0; k < 300; ++k) {
      const double edge = axis.base + k * axis.step;
      pool.push_back(edge);
      pool.push_back(std::nextafter(edge, kInf));
      pool.push_back(std::nextafter(edge, -kInf));
    }
    std::uniform_real_distribution<double> spread(axis.base - 10, axis.base + axis.step * axis.pels + 10);
    for (int i = 0; i < 200; ++i) pool.push_back(spread(random));
  }
  // Only values the kind holds (the unsigned kinds' negatives and the small
  // kinds' large values left out).
  std::vector<double> held;
  for (double v : pool) {
    const double lo = kind == SampleKind::kUInt8    ? 0
                      : kind == SampleKind::kUInt16 ? 0
                      : kind == SampleKind::kUInt32 ? 0
                      : kind == SampleKind::kInt8   ? -128
                      : kind == SampleKind::kInt16  ? -32768
                      : kind == SampleKind::kInt32  ? -2147483648.0
                                                    : -kInf;
    const double hi = kind == SampleKind::kUInt8    ? 255
                      : kind == SampleKind::kUInt16 ? 65535
                      : kind == SampleKind::kUInt32 ? 4294967295.0
                      : kind == SampleKind::kInt8   ? 127
                      : kind == SampleKind::kInt16  ? 32767
                      : kind == SampleKind::kInt32  ? 2147483647.0
                                                    : kInf;
    if (real ? true : (v >= lo && v <= hi && v == std::floor(v))) held.push_back(v);
  }
  return held;
}

Samples Make(SampleKind kind, size_t n, const Axis& axis, uint64_t seed, bool swapped = false) {
  std::mt19937_64 random(seed);
  const std::vector<double> pool = Pool(kind, axis, random);
  Samples s{kind, 0, {}, std::vector<double>(pool.size()), {}};
  // The pool stored once, then each sample a copy of one of its values.
  for (size_t p = 0; p < pool.size(); ++p) {
    switch (kind) {
      case SampleKind::kUInt8: s.pool[p] = Store<uint8_t>(s, pool[p], swapped); break;
      case SampleKind::kUInt16: s.pool[p] = Store<uint16_t>(s, pool[p], swapped); break;
      case SampleKind::kInt8: s.pool[p] = Store<int8_t>(s, pool[p], swapped); break;
      case SampleKind::kInt16: s.pool[p] = Store<int16_t>(s, pool[p], swapped); break;
      case SampleKind::kInt32: s.pool[p] = Store<int32_t>(s, pool[p], swapped); break;
      case SampleKind::kUInt32: s.pool[p] = Store<uint32_t>(s, pool[p], swapped); break;
      case SampleKind::kFloat32: s.pool[p] = Store<float>(s, pool[p], swapped); break;
      case SampleKind::kFloat64: s.pool[p] = Store<double>(s, pool[p], swapped); break;
    }
  }
  s.itemsize = s.bytes.size() / pool.size();
  const std::vector<unsigned char> stored = std::move(s.bytes);
  s.bytes.resize(n * s.itemsize);
  for (size_t i = 0; i < n; ++i) {
    const auto p = static_cast<uint32_t>(random() % pool.size());
    std::memcpy(s.bytes.data() + i * s.itemsize, stored.data() + p * s.itemsize, s.itemsize);
    s.values.push_back(p);
  }
  return s;
}

SampleView FlatView(const Samples& s) {
  return SampleView(s.bytes.data(), s.kind, false, {static_cast<ptrdiff_t>(s.values.size())},
                    {static_cast<ptrdiff_t>(s.itemsize)});
}

// The cells counted one position at a time, each value of the pools binned
// by the rule.
std::vector<int64_t> PoolBins(const Samples& s, const Axis& axis) {
  std::vector<int64_t> bins;
  for (const double v : s.pool) bins.push_back(ExtendedBin(v, axis.base, axis.step, axis.pels));
  return bins;
}

std::vector<uint64_t> BruteForce(const Samples& x, const std::vector<uint32_t>& xs, const Samples& y,
                                 const std::vector<uint32_t>& ys, const AxisArguments& axes) {
  const std::vector<int64_t> xBins = PoolBins(x, axes.x), yBins = PoolBins(y, axes.y);
  std::vector<uint64_t> counts(CellsOf(axes), 0);
  for (size_t i = 0; i < xs.size(); ++i) {
    const int64_t bx = xBins[xs[i]], by = yBins[ys[i]];
    if (bx >= 0 && by >= 0) {
      ++counts[static_cast<uint64_t>(by) * static_cast<uint64_t>(axes.x.pels) + static_cast<uint64_t>(bx)];
    }
  }
  return counts;
}

std::vector<uint64_t> BruteForce(const Samples& x, const Samples& y, const AxisArguments& axes) {
  return BruteForce(x, x.values, y, y.values, axes);
}

std::vector<uint64_t> Counted(const SampleView& x, const SampleView& y, const AxisArguments& axes, unsigned threads,
                              BinTableCache* cache = nullptr) {
  std::vector<uint64_t> counters(CellsOf(axes) + kSpareCounters, 0);
  RunContext context;
  context.threads = threads;
  const Status status = CountJointHistogram(x, y, axes, counters.data(), context, cache);
  EXPECT_TRUE(status.ok()) << status.message();
  counters.resize(CellsOf(axes));
  return counters;
}

struct PathCase {
  const char* path;
  SampleKind xKind, yKind;
  size_t n;
  AxisArguments axes;
};

// Each row takes one path through the count; 2^22 positions and two
// threads are where the second thread and the bands begin.
const PathCase kPaths[] = {
    {"few positions", SampleKind::kUInt16, SampleKind::kUInt8, 1000, {{0, 1.1, 100}, {-3.7, 2.5, 90}}},
    {"bin tables", SampleKind::kUInt16, SampleKind::kUInt16, 100000, {{0, 1.1, 300}, {5, 1, 4000}}},
    {"two threads", SampleKind::kUInt16, SampleKind::kUInt8, size_t{1} << 22, {{0, 1.1, 300}, {0, 1, 200}}},
    {"two bands", SampleKind::kUInt16, SampleKind::kUInt16, size_t{1} << 22, {{0, 1, 4096}, {0, 1.1, 600}}},
    {"real kinds", SampleKind::kFloat64, SampleKind::kInt32, 100000, {{-3.7, 1.1, 300}, {-200, 3, 200}}},
    {"int16 and float32 tables",
     SampleKind::kInt16,
     SampleKind::kFloat32,
     size_t{1} << 22,
     {{-128, 1.1, 300}, {-3.7, 1.1, 300}}},
    {"int8 and uint32, two threads",
     SampleKind::kInt8,
     SampleKind::kUInt32,
     size_t{1} << 22,
     {{-128, 1, 256}, {0, 1.1, 300}}},
};

TEST(CountJointHistogram, EveryPathCountsAsTheRule) {
  for (const PathCase& c : kPaths) {
    const Samples x = Make(c.xKind, c.n, c.axes.x, 1), y = Make(c.yKind, c.n, c.axes.y, 2);
    const std::vector<uint64_t> expected = BruteForce(x, y, c.axes);
    for (const unsigned threads : {1u, 2u}) {
      EXPECT_EQ(Counted(FlatView(x), FlatView(y), c.axes, threads), expected) << c.path << ", threads " << threads;
    }
  }
}

// Samples in the other byte order, strided, backwards and broadcast count
// as the same values stored plainly.
TEST(CountJointHistogram, LayoutsAndByteOrders) {
  const AxisArguments axes{{0, 1.1, 300}, {-3.7, 2.5, 90}};
  for (const SampleKind kind : {SampleKind::kUInt16, SampleKind::kInt16, SampleKind::kFloat32, SampleKind::kFloat64}) {
    const size_t rows = 50, cols = 120;
    const Samples x = Make(kind, rows * cols, axes.x, 3, /*swapped=*/true);
    const Samples y = Make(kind, rows * cols, axes.y, 4);
    const auto item = static_cast<ptrdiff_t>(x.itemsize);
    // x swapped, as rows x cols; y read backwards along both dimensions.
    const SampleView xs(x.bytes.data(), kind, true, {50, 120}, {120 * item, item});
    const SampleView ys(y.bytes.data() + y.bytes.size() - y.itemsize, kind, false, {50, 120}, {-120 * item, -item});
    const std::vector<uint32_t> yBackwards(y.values.rbegin(), y.values.rend());
    EXPECT_EQ(Counted(xs, ys, axes, 1), BruteForce(x, x.values, y, yBackwards, axes));
    // One row broadcast over all rows (stride 0), every other column.
    const SampleView every(x.bytes.data(), kind, true, {50, 60}, {0, 2 * item});
    std::vector<uint32_t> repeated;
    for (size_t r = 0; r < rows; ++r) {
      for (size_t k = 0; k < 60; ++k) repeated.push_back(x.values[2 * k]);
    }
    EXPECT_EQ(Counted(every, every, axes, 1), BruteForce(x, repeated, x, repeated, axes));
  }
}

// Counts through kept tables, alternating axes that differ in one bit of
// one number, are those of fresh tables.
TEST(CountJointHistogram, KeptTablesAreThoseOfTheirAxes) {
  const Samples x = Make(SampleKind::kUInt16, 50000, {0, 1.1, 300}, 5);
  const Samples y = Make(SampleKind::kUInt16, 50000, {0, 1.1, 300}, 6);
  const double nudged = std::nextafter(1.1, 2.0);
  const AxisArguments axes[] = {
      {{0, 1.1, 300}, {0, 1.1, 300}}, {{0, nudged, 300}, {0, 1.1, 300}}, {{0, 1.1, 300}, {0, 1.1, 299}},
      {{1, 1.1, 300}, {0, 1.1, 300}}, {{0, 1.1, 300}, {0, nudged, 300}}, {{2, 1, 300}, {0, 1, 300}},
  };
  BinTableCache cache;
  for (int round = 0; round < 3; ++round) {
    for (const AxisArguments& a : axes) {
      EXPECT_EQ(Counted(FlatView(x), FlatView(y), a, 1, &cache), BruteForce(x, y, a));
    }
  }
}

TEST(CountJointHistogram, StopsWhenAsked) {
  const AxisArguments axes{{0, 1, 256}, {0, 1, 256}};
  std::atomic<bool> stop{true};
  RunContext context;
  context.stop = &stop;
  for (const SampleKind kind : {SampleKind::kUInt8, SampleKind::kFloat32}) {
    const Samples x = Make(kind, 100000, axes.x, 7);
    std::vector<uint64_t> counters(CellsOf(axes) + kSpareCounters, 0);
    for (const unsigned threads : {1u, 2u}) {
      context.threads = threads;
      const Status status = CountJointHistogram(FlatView(x), FlatView(x), axes, counters.data(), context, nullptr);
      EXPECT_EQ(status.kind(), StatusKind::kStopped);
      EXPECT_EQ(status.message(), "stopped.");
    }
  }
}

TEST(BinIndices, EveryKindAndCountAsTheRule) {
  const int64_t counts[] = {1, 100, 2147483647, int64_t{1} << 40, std::numeric_limits<int64_t>::max()};
  for (const SampleKind kind : {SampleKind::kUInt8, SampleKind::kUInt16, SampleKind::kInt16, SampleKind::kUInt32,
                                SampleKind::kFloat32, SampleKind::kFloat64}) {
    for (const int64_t count : counts) {
      for (const size_t n : {size_t{1000}, size_t{70000}}) {  // below and above the 16-bit table
        const Axis axis{-3.7, 1.1, 300};
        const Samples s = Make(kind, n, axis, 8);
        std::vector<int64_t> bins(n, 12345);
        const Status status = BinIndices(FlatView(s), axis.base, axis.step, count, bins.data(), RunContext{});
        ASSERT_TRUE(status.ok()) << status.message();
        for (size_t i = 0; i < n; ++i) {
          const double v = s.pool[s.values[i]];
          ASSERT_EQ(bins[i], ExtendedBin(v, axis.base, axis.step, count)) << "value " << v << " count " << count;
        }
      }
    }
  }
}

}  // namespace
