#include "coloc_measures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "parallel_tasks.h"

namespace qs {
namespace {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A region with at least this many cells indexes y by value (65536 slots)
// rather than by its distinct values.
constexpr size_t kDenseCells = size_t{1} << 14;
// A region with at least this many cells counts Kendall's pairs in parts,
// on several threads beside the other measures.
constexpr size_t kParallelKendall = size_t{1} << 20;

double Real(U128 v) { return static_cast<double>(v); }
double Real(I128 v) { return static_cast<double>(v); }
double Ratio(U128 numerator, U128 denominator) { return denominator == 0 ? kNaN : Real(numerator) / Real(denominator); }

// Exact sums over a set of positions.
struct Sums {
  uint64_t n = 0;
  U128 x = 0, y = 0, xx = 0, yy = 0, xy = 0;

  void Add(uint32_t pair, uint64_t count) {
    const uint64_t vx = PairX(pair), vy = PairY(pair);
    n += count;
    x += U128{count} * vx;
    y += U128{count} * vy;
    xx += U128{count} * (vx * vx);
    yy += U128{count} * (vy * vy);
    xy += U128{count} * (vx * vy);
  }
  Sums& operator+=(const Sums& o) {
    n += o.n;
    x += o.x;
    y += o.y;
    xx += o.xx;
    yy += o.yy;
    xy += o.xy;
    return *this;
  }
  Sums operator-(const Sums& o) const {
    Sums d;
    d.n = n - o.n;
    d.x = x - o.x;
    d.y = y - o.y;
    d.xx = xx - o.xx;
    d.yy = yy - o.yy;
    d.xy = xy - o.xy;
    return d;
  }
  // n times the sums of squares and products about the means.
  U128 Sxx() const { return U128{n} * xx - x * x; }
  U128 Syy() const { return U128{n} * yy - y * y; }
  I128 Sxy() const { return static_cast<I128>(U128{n} * xy) - static_cast<I128>(x * y); }
};

double Pearson(const Sums& s) {
  const U128 sxx = s.Sxx(), syy = s.Syy();
  if (sxx == 0 || syy == 0) return kNaN;
  return Real(s.Sxy()) / std::sqrt(Real(sxx) * Real(syy));
}

// Costes' walk stops at the first below-threshold set that is too small, has
// a constant channel or no positive covariance.
bool EndsWalk(const Sums& below) { return below.n < 2 || below.Sxx() == 0 || below.Syy() == 0 || below.Sxy() <= 0; }

struct Cells {
  const uint32_t* pairs;
  const uint64_t* counts;
  size_t size;
};

// Sorts (value << 32 | cell) keys, values below 2^16, by value (two radix
// passes, stable, so cells of one value stay in order).
void SortByValue(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> room(keys.size());
  for (int shift : {32, 40}) {
    size_t at[257] = {};
    for (uint64_t key : keys) ++at[((key >> shift) & 0xFF) + 1];
    for (size_t d = 1; d < 257; ++d) at[d] += at[d - 1];
    for (uint64_t key : keys) room[at[(key >> shift) & 0xFF]++] = key;
    keys.swap(room);
  }
}

// Slots for the y values of a region: the value itself for large regions,
// the rank among the region's distinct values for small ones, so that a
// small region never touches 65536 slots.
class YSlots {
 public:
  explicit YSlots(const Cells& cells) : cells_(cells), dense_(cells.size >= kDenseCells) {
    if (dense_) return;
    // The cells in order of y, by two radix passes over (y, cell) keys,
    // then each cell's rank among the distinct values.
    std::vector<uint64_t> keys(cells.size);
    for (size_t i = 0; i < cells.size; ++i) keys[i] = uint64_t{PairY(cells.pairs[i])} << 32 | i;
    SortByValue(keys);
    slots_.resize(cells.size);
    for (uint64_t key : keys) {
      const auto y = static_cast<uint16_t>(key >> 32);
      if (values_.empty() || values_.back() != y) values_.push_back(y);
      slots_[key & 0xFFFFFFFF] = static_cast<uint32_t>(values_.size() - 1);
    }
  }
  size_t size() const { return dense_ ? size_t{65536} : values_.size(); }
  // The slot of cell i.
  size_t operator[](size_t i) const { return dense_ ? PairY(cells_.pairs[i]) : slots_[i]; }
  // The y value of a slot.
  uint16_t Value(size_t slot) const { return dense_ ? static_cast<uint16_t>(slot) : values_[slot]; }

 private:
  Cells cells_;
  bool dense_;
  std::vector<uint16_t> values_;
  std::vector<uint32_t> slots_;  // by cell, when not dense
};

// Counts by y slot, with prefix sums (exclusive), in Count (32 bits when
// the region has fewer than 2^32 positions: half the cache).
template <class Count>
class Fenwick {
 public:
  // The tree over counts[0, size).
  explicit Fenwick(const std::vector<uint64_t>& counts) : tree_(counts.size() + 1, 0) {
    for (size_t i = 0; i < counts.size(); ++i) {
      tree_[i + 1] += static_cast<Count>(counts[i]);
      const size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i + 1];
    }
  }
  void Add(size_t slot, uint64_t count) {
    for (size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += static_cast<Count>(count);
  }
  // The sum of the slots below slot.
  uint64_t Below(size_t slot) const {
    Count sum = 0;
    for (size_t i = slot; i > 0; i &= i - 1) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<Count> tree_;
};

// The first cell of the x group after the one that holds cell i.
size_t NextGroup(const Cells& cells, size_t i) {
  const uint16_t x = PairX(cells.pairs[i]);
  while (i < cells.size && PairX(cells.pairs[i]) == x) ++i;
  return i;
}

// Concordant minus discordant pairs among cells [begin, end) and between
// them and the cells before begin, whose counts by y slot are `before`.
// Ends early (the sum part done) when *stop becomes true.
template <class Count>
I128 KendallDifference(const Cells& cells, const YSlots& slot, size_t begin, size_t end, std::vector<uint64_t> before,
                       const std::atomic<bool>* stop) {
  Fenwick<Count> tree(before);
  uint64_t total = 0;
  for (uint64_t c : before) total += c;
  I128 difference = 0;
  for (size_t g = begin; g < end;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
    const size_t h = NextGroup(cells, g);
    for (size_t i = g; i < h; ++i) {
      const size_t s = slot[i];
      const uint64_t less = tree.Below(s);
      const uint64_t greater = total - less - before[s];
      difference += static_cast<I128>(cells.counts[i]) * (static_cast<I128>(less) - static_cast<I128>(greater));
    }
    for (size_t i = g; i < h; ++i) {
      const size_t s = slot[i];
      tree.Add(s, cells.counts[i]);
      before[s] += cells.counts[i];
      total += cells.counts[i];
    }
    g = h;
  }
  return difference;
}

// Concordant minus discordant pairs of the region, counted in parts: the
// cells in order of x are cut into parts at x group bounds, and each part
// is counted (on any thread) from the counts of the parts before it.
class KendallParts {
 public:
  KendallParts(const Cells& cells, const YSlots& slot, uint64_t n, size_t parts, unsigned threads,
               const std::atomic<bool>* stop)
      : cells_(cells), slot_(slot), n_(n), stop_(stop) {
    bounds_.push_back(0);
    for (size_t p = 1; p < parts; ++p) {
      size_t at = std::max(bounds_.back(), cells.size * p / parts);
      if (at > 0 && at < cells.size) at = NextGroup(cells, at - 1);
      bounds_.push_back(std::min(at, cells.size));
    }
    bounds_.push_back(cells.size);
    const size_t count = bounds_.size() - 1;
    before_.assign(count, std::vector<uint64_t>(slot.size(), 0));
    RunTasks(count - 1, threads, [&](size_t p) {
      for (size_t i = bounds_[p]; i < bounds_[p + 1]; ++i) before_[p + 1][slot[i]] += cells.counts[i];
    });
    for (size_t p = 2; p < count; ++p) {
      for (size_t s = 0; s < slot.size(); ++s) before_[p][s] += before_[p - 1][s];
    }
    differences_.assign(count, 0);
  }
  size_t parts() const { return differences_.size(); }
  void Count(size_t p) {
    differences_[p] =
        n_ < (uint64_t{1} << 32)
            ? KendallDifference<uint32_t>(cells_, slot_, bounds_[p], bounds_[p + 1], std::move(before_[p]), stop_)
            : KendallDifference<uint64_t>(cells_, slot_, bounds_[p], bounds_[p + 1], std::move(before_[p]), stop_);
  }
  I128 Sum() const {
    I128 sum = 0;
    for (I128 d : differences_) sum += d;
    return sum;
  }

 private:
  const Cells& cells_;
  const YSlots& slot_;
  uint64_t n_;
  const std::atomic<bool>* stop_;
  std::vector<size_t> bounds_;
  std::vector<std::vector<uint64_t>> before_;
  std::vector<I128> differences_;
};

// Costes' automatic threshold for x: the walk down from the largest x over
// the levels at which cells enter the above set.
// `above` ends as the sums of the above set at the threshold.
// Returns 0 at once (above part done) when *stop becomes true.
int64_t CostesThreshold(const Cells& cells, const YSlots& slot, const Sums& total, double a, double b, Sums& above,
                        const std::atomic<bool>* stop) {
  const int64_t top = PairX(cells.pairs[cells.size - 1]);
  auto line = [a, b](int64_t t) { return a * static_cast<double>(t) + b; };
  // The largest level that each y slot admits (-1 for none): a first
  // guess from the line solved for t, then moved while it is wrong (the
  // line rises with t, so the test changes once).
  std::vector<int32_t> admits(slot.size());
  for (size_t s = 0; s < slot.size(); ++s) {
    const double y = slot.Value(s);
    const double guess = a > 0 ? std::floor((y - b) / a) : (b <= y ? static_cast<double>(top) : -1.0);
    int64_t t = static_cast<int64_t>(std::clamp(guess, -1.0, static_cast<double>(top)));
    while (t < top && line(t + 1) <= y) ++t;
    while (t >= 0 && line(t) > y) --t;
    admits[s] = static_cast<int32_t>(t);
  }
  // Each cell enters the above set at the smaller of its x and its y's level.
  if (cells.size >= kDenseCells) {
    std::vector<Sums> entering(static_cast<size_t>(top) + 1);
    constexpr size_t kRun = size_t{1} << 20;
    for (size_t run = 0; run < cells.size; run += kRun) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return 0;
      for (size_t i = run; i < std::min(cells.size, run + kRun); ++i) {
        const int64_t level = std::min<int64_t>(PairX(cells.pairs[i]), admits[slot[i]]);
        if (level >= 0) entering[static_cast<size_t>(level)].Add(cells.pairs[i], cells.counts[i]);
      }
    }
    for (int64_t level = top; level >= 0; --level) {
      above += entering[static_cast<size_t>(level)];
      if (EndsWalk(total - above)) return level;
    }
    return 0;
  }
  // Few cells: the entering cells in order of level, by two radix passes
  // over (level, cell) keys, walked from the top level down.
  std::vector<uint64_t> entries;
  for (size_t i = 0; i < cells.size; ++i) {
    const int64_t level = std::min<int64_t>(PairX(cells.pairs[i]), admits[slot[i]]);
    if (level >= 0) entries.push_back(static_cast<uint64_t>(level) << 32 | i);
  }
  SortByValue(entries);
  size_t k = entries.size();
  auto levelOf = [&entries](size_t e) { return static_cast<int64_t>(entries[e] >> 32); };
  for (int64_t level = top;;) {
    for (; k > 0 && levelOf(k - 1) >= level; --k) {
      const size_t i = entries[k - 1] & 0xFFFFFFFF;
      above.Add(cells.pairs[i], cells.counts[i]);
    }
    if (EndsWalk(total - above)) return level;
    if (k == 0) return 0;
    level = levelOf(k - 1);
  }
}

// Seconds since the last lap.
class Laps {
 public:
  double Lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The positions of one x value of a region.
struct XCount {
  uint16_t x;
  uint64_t count;
};

// Mid-ranks doubled and less n + 1, so that they are integers summing to 0:
// the rank of a value with `below` positions under it and `count` at it.
int64_t CentredRank(uint64_t below, uint64_t count, uint64_t n) {
  return static_cast<int64_t>(2 * below + count) - static_cast<int64_t>(n);
}

// Spearman's rho and the ICQ's count of positions with (nx - Σx)(ny - Σy) > 0,
// from the counts of each y slot.  Ends early (the measures part done) when
// *stop becomes true.
void RanksAndIcq(const Cells& cells, const YSlots& slot, const std::vector<uint64_t>& yCount, const Sums& total,
                 RegionMeasures& r, const std::atomic<bool>* stop) {
  const uint64_t n = total.n;
  std::vector<int64_t> yRank(slot.size(), 0);
  I128 yRankSquares = 0;
  uint64_t below = 0;
  for (size_t s = 0; s < slot.size(); ++s) {
    const uint64_t c = yCount[s];
    yRank[s] = CentredRank(below, c, n);
    yRankSquares += static_cast<I128>(c) * (static_cast<I128>(yRank[s]) * yRank[s]);
    below += c;
  }
  I128 rankProducts = 0, xRankSquares = 0;
  uint64_t positive = 0;
  below = 0;
  for (size_t g = 0; g < cells.size;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    const size_t h = NextGroup(cells, g);
    uint64_t c = 0;
    I128 yRanks = 0;  // the group's counts times their y ranks
    const U128 nx = U128{n} * PairX(cells.pairs[g]);
    const int xSide = nx > total.x ? 1 : nx < total.x ? -1 : 0;
    for (size_t i = g; i < h; ++i) {
      c += cells.counts[i];
      yRanks += static_cast<I128>(cells.counts[i]) * yRank[slot[i]];
      const U128 ny = U128{n} * PairY(cells.pairs[i]);
      const int ySide = ny > total.y ? 1 : ny < total.y ? -1 : 0;
      if (xSide * ySide > 0) positive += cells.counts[i];
    }
    const int64_t xRank = CentredRank(below, c, n);
    xRankSquares += static_cast<I128>(c) * (static_cast<I128>(xRank) * xRank);
    rankProducts += yRanks * xRank;
    below += c;
    g = h;
  }
  r[Measure::kSpearman] = xRankSquares == 0 || yRankSquares == 0
                              ? kNaN
                              : Real(rankProducts) / std::sqrt(Real(xRankSquares) * Real(yRankSquares));
  r[Measure::kIcq] = static_cast<double>(positive) / static_cast<double>(n) - 0.5;
}

// Costes' regression and threshold, or the given thresholds, and the
// measures of the sets above and below them.  xCounts and yCount are the
// positions of each x value (from 0) and of each y slot.  Ends early (the
// measures part done) when *stop becomes true.
void Costes(const Cells& cells, const YSlots& slot, const std::vector<XCount>& xCounts,
            const std::vector<uint64_t>& yCount, const Sums& total, const std::optional<Thresholds>& given,
            RegionMeasures& r, const std::atomic<bool>* stop) {
  double a = kNaN, b = kNaN;
  const I128 sxy = total.Sxy();
  if (sxy > 0) {
    const double d = Real(static_cast<I128>(total.Syy()) - static_cast<I128>(total.Sxx()));
    const double s = Real(sxy);
    a = (d + std::sqrt(d * d + 4 * s * s)) / (2 * s);
    b = (Real(total.y) - a * Real(total.x)) / static_cast<double>(total.n);
  }
  r[Measure::kCostesSlope] = a;
  r[Measure::kCostesIntercept] = b;
  double t1 = kNaN, t2 = kNaN;
  Sums above;
  if (given) {
    t1 = given->x;
    t2 = given->y;
    for (size_t i = 0; i < cells.size; ++i) {
      const uint32_t pair = cells.pairs[i];
      if (PairX(pair) >= t1 && PairY(pair) >= t2) above.Add(pair, cells.counts[i]);
    }
  } else if (sxy > 0) {
    // The walk stops with the sums of the above set at its threshold.
    const int64_t threshold = CostesThreshold(cells, slot, total, a, b, above, stop);
    t1 = static_cast<double>(threshold);
    t2 = a * t1 + b;
  }
  r[Measure::kThresholdX] = t1;
  r[Measure::kThresholdY] = t2;
  if (std::isnan(t1) || std::isnan(t2)) {
    r[Measure::kPearsonBelow] = r[Measure::kPearsonAbove] = r[Measure::kTm1] = r[Measure::kTm2] = kNaN;
    return;
  }
  U128 xOverT1 = 0, yOverT2 = 0;
  for (const XCount& c : xCounts) {
    if (c.x >= t1) xOverT1 += U128{c.count} * c.x;
  }
  for (size_t s = 0; s < slot.size(); ++s) {
    if (slot.Value(s) >= t2) yOverT2 += U128{yCount[s]} * slot.Value(s);
  }
  r[Measure::kPearsonBelow] = Pearson(total - above);
  r[Measure::kPearsonAbove] = Pearson(above);
  r[Measure::kTm1] = Ratio(above.x, xOverT1);
  r[Measure::kTm2] = Ratio(above.y, yOverT2);
}

// Returns early, the measures part done, when *stop becomes true.
void MeasureRegion(const Cells& cells, const std::optional<Thresholds>& given, unsigned threads, RegionMeasures& r,
                   MeasureTimes& times, const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  Laps laps;
  // One pass for the counts of each x and each y slot and for Σxy; the
  // other sums follow from the counts.
  const YSlots slot(cells);
  std::vector<XCount> xCounts;
  std::vector<uint64_t> yCount(slot.size(), 0);
  Sums total;
  U128 xAtYZero = 0, yAtXZero = 0;  // Σx where y = 0 and Σy where x = 0
  for (size_t g = 0; g < cells.size;) {
    if (stopped()) return;
    const uint16_t x = PairX(cells.pairs[g]);
    // Σ count·y within one x stays below 2^58: regions have fewer than
    // 2^42 positions.
    uint64_t c = 0, y = 0;
    size_t i = g;
    for (; i < cells.size && PairX(cells.pairs[i]) == x; ++i) {
      const uint64_t count = cells.counts[i];
      c += count;
      y += count * PairY(cells.pairs[i]);
      yCount[slot[i]] += count;
    }
    if (PairY(cells.pairs[g]) == 0) xAtYZero = U128{cells.counts[g]} * x + xAtYZero;
    if (x == 0) yAtXZero = y;
    xCounts.push_back({x, c});
    total.n += c;
    total.x += U128{c} * x;
    total.xx += U128{c} * (uint64_t{x} * x);
    total.xy += U128{y} * x;
    g = i;
  }
  for (size_t s = 0; s < slot.size(); ++s) {
    const uint64_t v = slot.Value(s);
    total.y += U128{yCount[s]} * v;
    total.yy += U128{yCount[s]} * (v * v);
  }
  const uint64_t n = total.n;
  const double realN = static_cast<double>(n);
  r.pixels = n;
  r[Measure::kMeanX] = Real(total.x) / realN;
  r[Measure::kMeanY] = Real(total.y) / realN;
  r[Measure::kPearson] = Pearson(total);
  r[Measure::kMandersM1] = Ratio(total.x - xAtYZero, total.x);
  r[Measure::kMandersM2] = Ratio(total.y - yAtXZero, total.y);
  r[Measure::kOverlap] =
      total.xx == 0 || total.yy == 0 ? kNaN : Real(total.xy) / std::sqrt(Real(total.xx) * Real(total.yy));
  r[Measure::kK1] = Ratio(total.xy, total.xx);
  r[Measure::kK2] = Ratio(total.xy, total.yy);
  times.sums += laps.Lap();
  if (stopped()) return;

  // Tied pairs for Kendall's tau-b.
  U128 tiedX = 0, tiedY = 0;
  for (const XCount& c : xCounts) tiedX += U128{c.count} * (c.count - 1) / 2;
  for (uint64_t c : yCount) tiedY += U128{c} * (c - (c > 0)) / 2;
  const U128 allPairs = U128{n} * (n - 1) / 2;
  const U128 untiedX = allPairs - tiedX, untiedY = allPairs - tiedY;
  const bool kendallDefined = untiedX != 0 && untiedY != 0;

  // Kendall's count in parts, and the ranks and Costes, as tasks on the
  // threads; one region of many on one thread counts in one part.
  const size_t parts = threads >= 2 && cells.size >= kParallelKendall ? 2 * size_t{threads} : 1;
  double kendallSeconds = 0, otherSeconds[2] = {0, 0};
  Laps kendallLap;
  std::optional<KendallParts> kendall;
  if (kendallDefined) kendall.emplace(cells, slot, n, parts, threads, stop);
  kendallSeconds += kendallLap.Lap();
  std::mutex lock;
  std::atomic<bool> failed{false};
  RunTasks(1 + (kendall ? kendall->parts() : 0), parts > 1 ? threads : 1, [&](size_t task) {
    try {
      Laps lap;
      if (task > 0) {
        kendall->Count(task - 1);
        const std::lock_guard<std::mutex> hold(lock);
        kendallSeconds += lap.Lap();
        return;
      }
      RanksAndIcq(cells, slot, yCount, total, r, stop);
      otherSeconds[0] = lap.Lap();
      if (stopped()) return;
      Costes(cells, slot, xCounts, yCount, total, given, r, stop);
      otherSeconds[1] = lap.Lap();
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  });
  if (failed.load()) throw std::bad_alloc();
  const I128 difference = kendall ? kendall->Sum() : 0;
  r[Measure::kKendallTauB] = kendallDefined ? Real(difference) / std::sqrt(Real(untiedX) * Real(untiedY)) : kNaN;
  times.ranks += otherSeconds[0];
  times.kendall += kendallSeconds;
  times.costes += otherSeconds[1];
}

}  // namespace

Status MeasureRegions(const JointDistribution& distribution, const std::optional<Thresholds>& given, unsigned threads,
                      std::vector<RegionMeasures>& out, MeasureTimes* times, const std::atomic<bool>* stop) {
  const size_t regions = distribution.regions();
  try {
    out.assign(regions, RegionMeasures());
    for (size_t r = 0; r < regions; ++r) {
      uint64_t n = 0;
      for (uint64_t i = distribution.starts[r]; i < distribution.starts[r + 1]; ++i) n += distribution.counts[i];
      if (n >= kLargestRegion) return Status::Failure("region too large.");
      out[r].label = distribution.labels[r];
    }
    // One region takes every thread; many share them out.
    std::atomic<bool> failed{false};
    std::mutex timesLock;
    const unsigned inner = regions == 1 ? threads : 1;
    RunTasks(regions, threads, [&](size_t r) {
      const Cells cells{distribution.pairs.data() + distribution.starts[r],
                        distribution.counts.data() + distribution.starts[r],
                        distribution.starts[r + 1] - distribution.starts[r]};
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      try {
        MeasureTimes spent;
        MeasureRegion(cells, given, inner, out[r], spent, stop);
        if (times != nullptr) {
          const std::lock_guard<std::mutex> hold(timesLock);
          times->sums += spent.sums;
          times->ranks += spent.ranks;
          times->kendall += spent.kendall;
          times->costes += spent.costes;
        }
      } catch (const std::bad_alloc&) {
        failed.store(true);
      }
    });
    if (failed.load()) return Status::Failure("memory allocation error.");
    if (stop != nullptr && stop->load()) return Status::Failure("stopped.");
  } catch (const std::bad_alloc&) {
    return Status::Failure("memory allocation error.");
  }
  return Status();
}

}  // namespace qs
