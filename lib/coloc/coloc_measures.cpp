#include "coloc_measures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "fenwick.h"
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

// Sorts (value << 16 | cell) keys of the cells of a small region (fewer
// than kDenseCells) by value: two radix passes, stable, so cells of one
// value stay in order.
void SortByValue(std::vector<uint32_t>& keys) {
  static_assert(kDenseCells <= 65536);
  std::vector<uint32_t> room(keys.size());
  uint32_t low[257] = {}, high[257] = {};
  for (uint32_t key : keys) {
    ++low[((key >> 16) & 0xFF) + 1];
    ++high[(key >> 24) + 1];
  }
  for (size_t d = 1; d < 257; ++d) {
    low[d] += low[d - 1];
    high[d] += high[d - 1];
  }
  for (uint32_t key : keys) room[low[(key >> 16) & 0xFF]++] = key;
  for (uint32_t key : room) keys[high[key >> 24]++] = key;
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
    std::vector<uint32_t> keys(cells.size);
    for (size_t i = 0; i < cells.size; ++i) keys[i] = uint32_t{PairY(cells.pairs[i])} << 16 | static_cast<uint32_t>(i);
    SortByValue(keys);
    slots_.resize(cells.size);
    for (uint32_t key : keys) {
      const auto y = static_cast<uint16_t>(key >> 16);
      if (values_.empty() || values_.back() != y) values_.push_back(y);
      slots_[key & 0xFFFF] = static_cast<uint32_t>(values_.size() - 1);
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

// The first cell of the x group after the one that holds cell i.
size_t NextGroup(const Cells& cells, size_t i) {
  const uint16_t x = PairX(cells.pairs[i]);
  while (i < cells.size && PairX(cells.pairs[i]) == x) ++i;
  return i;
}

// Concordant minus discordant pairs among cells [begin, end) and between
// them and the cells before begin, whose counts by y slot are `before`.
// Ends early (the sum part done) when *stop becomes true.
// Sum is 64 bits for regions of fewer than 2^31 positions, whose every
// partial sum stays below n^2 < 2^62.
template <class Count, class Sum>
I128 KendallDifference(const Cells& cells, const YSlots& slot, size_t begin, size_t end, std::vector<uint64_t> before,
                       const std::atomic<bool>* stop) {
  Fenwick<Count> tree(before);
  uint64_t total = 0;
  for (uint64_t c : before) total += c;
  Sum difference = 0;
  for (size_t group = begin; group < end;) {
    if (StopRaised(stop)) break;
    const size_t groupEnd = NextGroup(cells, group);
    for (size_t i = group; i < groupEnd; ++i) {
      const size_t s = slot[i];
      const uint64_t less = tree.Below(s);
      const uint64_t greater = total - less - before[s];
      difference += static_cast<Sum>(cells.counts[i]) * (static_cast<Sum>(less) - static_cast<Sum>(greater));
    }
    for (size_t i = group; i < groupEnd; ++i) {
      const size_t s = slot[i];
      tree.Add(s, cells.counts[i]);
      before[s] += cells.counts[i];
      total += cells.counts[i];
    }
    group = groupEnd;
  }
  return difference;
}

// Concordant minus discordant pairs of the region, counted in parts: the
// cells in order of x are cut into parts at x group bounds, and each part
// is counted (on any thread) from the counts by y slot of the parts before
// it.
class KendallParts {
 public:
  KendallParts(const Cells& cells, const YSlots& slot, uint64_t n, std::vector<size_t> bounds,
               std::vector<std::vector<uint64_t>> before, const std::atomic<bool>* stop)
      : cells_(cells), slot_(slot), n_(n), stop_(stop), bounds_(std::move(bounds)), before_(std::move(before)) {
    differences_.assign(bounds_.size() - 1, 0);
  }
  size_t parts() const { return differences_.size(); }
  void Count(size_t p) {
    const size_t begin = bounds_[p], end = bounds_[p + 1];
    std::vector<uint64_t> before = std::move(before_[p]);
    if (n_ < (uint64_t{1} << 31)) {
      differences_[p] = KendallDifference<uint32_t, int64_t>(cells_, slot_, begin, end, std::move(before), stop_);
    } else if (n_ < (uint64_t{1} << 32)) {
      differences_[p] = KendallDifference<uint32_t, I128>(cells_, slot_, begin, end, std::move(before), stop_);
    } else {
      differences_[p] = KendallDifference<uint64_t, I128>(cells_, slot_, begin, end, std::move(before), stop_);
    }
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

// The cells cut into `parts` runs of whole x groups of about equal cells
// (fewer where groups are large): the bounds, from 0 to the end.
std::vector<size_t> XGroupBounds(const Cells& cells, size_t parts) {
  std::vector<size_t> bounds{0};
  for (size_t p = 1; p < parts; ++p) {
    size_t at = std::max(bounds.back(), cells.size * p / parts);
    if (at > 0 && at < cells.size) at = NextGroup(cells, at - 1);
    at = std::min(at, cells.size);
    if (at > bounds.back() && at < cells.size) bounds.push_back(at);
  }
  bounds.push_back(cells.size);
  return bounds;
}

// The largest level that each y slot admits to the above set of the line
// a t + b (-1 for none), top the region's largest x: a first guess from
// the line solved for t, then moved while it is wrong (the line rises with
// t, so the test changes once).
std::vector<int32_t> AdmittedLevels(const YSlots& slot, int64_t top, double a, double b) {
  auto line = [a, b](int64_t t) { return a * static_cast<double>(t) + b; };
  std::vector<int32_t> admits(slot.size());
  for (size_t s = 0; s < slot.size(); ++s) {
    const double y = slot.Value(s);
    const double guess = a > 0 ? std::floor((y - b) / a) : (b <= y ? static_cast<double>(top) : -1.0);
    int64_t t = static_cast<int64_t>(std::clamp(guess, -1.0, static_cast<double>(top)));
    while (t < top && line(t + 1) <= y) ++t;
    while (t >= 0 && line(t) > y) --t;
    admits[s] = static_cast<int32_t>(t);
  }
  return admits;
}

// The sums of the cells that enter the above set at one level, for a run
// of cells of a region of fewer than 2^32 positions, where every sum fits
// in 64 bits.
struct NarrowSums {
  uint64_t n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;

  NarrowSums() = default;
  // Sums that fit (fewer than 2^32 positions).
  explicit NarrowSums(const Sums& s)
      : n(s.n),
        x(static_cast<uint64_t>(s.x)),
        y(static_cast<uint64_t>(s.y)),
        xx(static_cast<uint64_t>(s.xx)),
        yy(static_cast<uint64_t>(s.yy)),
        xy(static_cast<uint64_t>(s.xy)) {}
  void Add(uint32_t pair, uint64_t count) {
    const uint64_t vx = PairX(pair), vy = PairY(pair);
    n += count;
    x += count * vx;
    y += count * vy;
    xx += count * (vx * vx);
    yy += count * (vy * vy);
    xy += count * (vx * vy);
  }
  // The sums are taken modulo 2^64, so adding the negated count takes the
  // pair away.
  void Subtract(uint32_t pair, uint64_t count) { Add(pair, uint64_t{0} - count); }
};
// EndsWalk for a set of fewer than 2^16 positions, where n Σx², (Σx)² and
// the other products stay below 2^64; n Σx² - (Σx)² is never negative.
bool EndsWalk(const NarrowSums& b) {
  return b.n < 2 || b.n * b.xx == b.x * b.x || b.n * b.yy == b.y * b.y || b.n * b.xy <= b.x * b.y;
}
Sums Wide(const Sums& s) { return s; }
Sums Wide(const NarrowSums& o) {
  Sums s;
  s.n = o.n;
  s.x = o.x;
  s.y = o.y;
  s.xx = o.xx;
  s.yy = o.yy;
  s.xy = o.xy;
  return s;
}

// Costes' walk from the entering sums of each level (from 0 to top), the
// parts' sums at a level added together: the threshold, and `above` at it.
template <class Entering>
int64_t WalkDown(const std::vector<Entering>* parts, size_t count, int64_t top, const Sums& total, Sums& above) {
  for (int64_t level = top; level >= 0; --level) {
    for (size_t p = 0; p < count; ++p) {
      if (static_cast<size_t>(level) < parts[p].size()) above += Wide(parts[p][static_cast<size_t>(level)]);
    }
    if (EndsWalk(total - above)) return level;
  }
  return 0;
}

// Adds each of cells [begin, end) to the sums of the level at which it
// enters the above set: the smaller of its x and its y's level.  entering
// reaches the largest x of the run.  False when *stop became true (looked
// at every million cells).
template <class Entering>
bool EnterCells(const Cells& cells, const YSlots& slot, const std::vector<int32_t>& admits, size_t begin, size_t end,
                std::vector<Entering>& entering, const std::atomic<bool>* stop) {
  constexpr size_t kRun = size_t{1} << 20;
  for (size_t run = begin; run < end; run += kRun) {
    if (StopRaised(stop)) return false;
    for (size_t i = run; i < std::min(end, run + kRun); ++i) {
      const int64_t level = std::min<int64_t>(PairX(cells.pairs[i]), admits[slot[i]]);
      if (level >= 0) entering[static_cast<size_t>(level)].Add(cells.pairs[i], cells.counts[i]);
    }
  }
  return true;
}

// The walk over the entering sums of every level, made in Entering.
template <class Entering>
int64_t DenseWalk(const Cells& cells, const YSlots& slot, const std::vector<int32_t>& admits, int64_t top,
                  const Sums& total, Sums& above, const std::atomic<bool>* stop) {
  std::vector<Entering> entering(static_cast<size_t>(top) + 1);
  if (!EnterCells(cells, slot, admits, 0, cells.size, entering, stop)) return 0;
  return WalkDown(&entering, 1, top, total, above);
}

// Costes' automatic threshold for x: the walk down from the largest x over
// the levels at which cells enter the above set.
// `above` ends as the sums of the above set at the threshold.
// Returns 0 at once (above part done) when *stop becomes true.
int64_t CostesThreshold(const Cells& cells, const YSlots& slot, const Sums& total, double a, double b, Sums& above,
                        const std::atomic<bool>* stop) {
  const int64_t top = PairX(cells.pairs[cells.size - 1]);
  const std::vector<int32_t> admits = AdmittedLevels(slot, top, a, b);
  // Each cell enters the above set at the smaller of its x and its y's level.
  if (cells.size >= kDenseCells) {
    return total.n < (uint64_t{1} << 32) ? DenseWalk<NarrowSums>(cells, slot, admits, top, total, above, stop)
                                         : DenseWalk<Sums>(cells, slot, admits, top, total, above, stop);
  }
  // Few cells: the entering cells in order of level, by two radix passes
  // over (level, cell) keys, walked from the top level down.
  std::vector<uint32_t> entries;
  entries.reserve(cells.size);
  for (size_t i = 0; i < cells.size; ++i) {
    const int64_t level = std::min<int64_t>(PairX(cells.pairs[i]), admits[slot[i]]);
    if (level >= 0) entries.push_back(static_cast<uint32_t>(level) << 16 | static_cast<uint32_t>(i));
  }
  SortByValue(entries);
  size_t k = entries.size();
  auto levelOf = [&entries](size_t e) { return static_cast<int64_t>(entries[e] >> 16); };
  if (total.n < (uint64_t{1} << 16)) {
    // The below set's sums in 64 bits, the above set's found from them.
    NarrowSums below{total};
    for (int64_t level = top;;) {
      for (; k > 0 && levelOf(k - 1) >= level; --k) {
        const size_t i = entries[k - 1] & 0xFFFF;
        below.Subtract(cells.pairs[i], cells.counts[i]);
      }
      if (EndsWalk(below) || k == 0) {
        above = total - Wide(below);
        return EndsWalk(below) ? level : 0;
      }
      level = levelOf(k - 1);
    }
  }
  for (int64_t level = top;;) {
    for (; k > 0 && levelOf(k - 1) >= level; --k) {
      const size_t i = entries[k - 1] & 0xFFFF;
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

// The centred, doubled rank of each y slot from the counts of each slot,
// and the sum of the squared ranks of the positions.
// The sign of n y - Σy of each y slot, for the ICQ.
std::vector<int8_t> YSides(const YSlots& slot, const Sums& total) {
  std::vector<int8_t> side(slot.size());
  for (size_t s = 0; s < slot.size(); ++s) {
    const U128 ny = U128{total.n} * slot.Value(s);
    side[s] = static_cast<int8_t>(ny > total.y ? 1 : ny < total.y ? -1 : 0);
  }
  return side;
}

std::vector<int64_t> YRanks(const std::vector<uint64_t>& yCount, uint64_t n, I128& squares) {
  std::vector<int64_t> yRank(yCount.size(), 0);
  squares = 0;
  uint64_t below = 0;
  for (size_t s = 0; s < yCount.size(); ++s) {
    const uint64_t c = yCount[s];
    yRank[s] = CentredRank(below, c, n);
    squares += static_cast<I128>(c) * (static_cast<I128>(yRank[s]) * yRank[s]);
    below += c;
  }
  return yRank;
}

// What a run of whole x groups adds to Spearman's sums and to the ICQ's
// count of positions with (nx - Σx)(ny - Σy) > 0.
struct RankSums {
  I128 products = 0;  // x rank times y rank
  I128 xSquares = 0;  // x rank squared
  uint64_t positive = 0;
};

template <class Sum>
RankSums RankPartIn(const Cells& cells, const YSlots& slot, const std::vector<int64_t>& yRank,
                    const std::vector<int8_t>& ySide, const Sums& total, size_t begin, size_t end, uint64_t below,
                    const std::atomic<bool>* stop);

// The rank sums of cells [begin, end), with `below` positions before
// begin; ySide is the sign of n y - Σy of each y slot.  Ends early (part
// done) when *stop becomes true.  The sums of a group of x are 64 bits for
// regions of fewer than 2^31 positions (each stays below n^2).
RankSums RankPart(const Cells& cells, const YSlots& slot, const std::vector<int64_t>& yRank,
                  const std::vector<int8_t>& ySide, const Sums& total, size_t begin, size_t end, uint64_t below,
                  const std::atomic<bool>* stop) {
  const uint64_t n = total.n;
  if (n < (uint64_t{1} << 31)) return RankPartIn<int64_t>(cells, slot, yRank, ySide, total, begin, end, below, stop);
  return RankPartIn<I128>(cells, slot, yRank, ySide, total, begin, end, below, stop);
}

template <class Sum>
RankSums RankPartIn(const Cells& cells, const YSlots& slot, const std::vector<int64_t>& yRank,
                    const std::vector<int8_t>& ySide, const Sums& total, size_t begin, size_t end, uint64_t below,
                    const std::atomic<bool>* stop) {
  const uint64_t n = total.n;
  RankSums sums;
  for (size_t group = begin; group < end;) {
    if (StopRaised(stop)) break;
    const size_t groupEnd = NextGroup(cells, group);
    uint64_t c = 0;
    Sum yRanks = 0;  // the group's counts times their y ranks
    const U128 nx = U128{n} * PairX(cells.pairs[group]);
    const int xSide = nx > total.x ? 1 : nx < total.x ? -1 : 0;
    for (size_t i = group; i < groupEnd; ++i) {
      const size_t s = slot[i];
      c += cells.counts[i];
      yRanks += static_cast<Sum>(cells.counts[i]) * yRank[s];
      if (xSide * ySide[s] > 0) sums.positive += cells.counts[i];
    }
    const int64_t xRank = CentredRank(below, c, n);
    sums.xSquares += static_cast<I128>(c) * (static_cast<I128>(xRank) * xRank);
    sums.products += static_cast<I128>(yRanks) * xRank;
    below += c;
    group = groupEnd;
  }
  return sums;
}

void SetRanksAndIcq(const RankSums& sums, I128 yRankSquares, uint64_t n, RegionMeasures& r) {
  r[Measure::kSpearman] = sums.xSquares == 0 || yRankSquares == 0
                              ? kNaN
                              : Real(sums.products) / std::sqrt(Real(sums.xSquares) * Real(yRankSquares));
  // k / n - 1/2 as the one division (2k - n) / 2n, both exact (n < 2^42).
  const int64_t excess = 2 * static_cast<int64_t>(sums.positive) - static_cast<int64_t>(n);
  r[Measure::kIcq] = static_cast<double>(excess) / static_cast<double>(2 * n);
}

// Costes' regression y = a x + b (NaN where the covariance is not
// positive).
void Regression(const Sums& total, double& a, double& b) {
  a = b = kNaN;
  const I128 sxy = total.Sxy();
  if (sxy > 0) {
    const double d = Real(static_cast<I128>(total.Syy()) - static_cast<I128>(total.Sxx()));
    const double s = Real(sxy);
    a = (d + std::sqrt(d * d + 4 * s * s)) / (2 * s);
    b = (Real(total.y) - a * Real(total.x)) / static_cast<double>(total.n);
  }
}

// True when the thresholds are not all Costes': the above set and
// Manders' coefficients are then had at them.
bool Fixed(const std::optional<Thresholds>& given) { return given && !(given->x.costes() && given->y.costes()); }

// True when some channel takes Costes' threshold.
bool SearchesCostes(const std::optional<Thresholds>& given) { return !given || given->x.costes() || given->y.costes(); }

// The measures of the sets above and below Costes' threshold t1, or the
// given thresholds (each channel of Costes' form keeping Costes'), `above`
// the sums of the above set (found here, with Manders' coefficients, for
// given thresholds).  xCounts and yCount are the positions of each x value
// (from 0) and of each y slot.
void AboveAndBelow(const Cells& cells, const YSlots& slot, const std::vector<XCount>& xCounts,
                   const std::vector<uint64_t>& yCount, const Sums& total, const std::optional<Thresholds>& given,
                   double a, double b, double t1, Sums above, RegionMeasures& r) {
  r[Measure::kCostesSlope] = a;
  r[Measure::kCostesIntercept] = b;
  double t2 = a * t1 + b;
  // What each sample is compared with: the least sample at or over a fixed
  // threshold, or Costes' threshold itself.
  double overX = t1, overY = t2;
  if (Fixed(given)) {
    if (!given->x.costes()) {
      std::vector<LevelCount> levels;
      levels.reserve(xCounts.size());
      for (const XCount& c : xCounts) {
        if (c.count > 0) levels.push_back({c.x, c.count});
      }
      const ChannelCut cut = FixedThreshold(given->x, levels);
      t1 = cut.printed;
      overX = cut.least;
    }
    if (!given->y.costes()) {
      std::vector<LevelCount> levels;
      for (size_t s = 0; s < slot.size(); ++s) {
        if (yCount[s] > 0) levels.push_back({slot.Value(s), yCount[s]});
      }
      const ChannelCut cut = FixedThreshold(given->y, levels);
      t2 = cut.printed;
      overY = cut.least;
    }
    // The above set and Manders' coefficients at these thresholds.
    above = Sums();
    U128 xWhereY = 0, yWhereX = 0;
    for (size_t i = 0; i < cells.size; ++i) {
      const uint32_t pair = cells.pairs[i];
      const bool xOver = PairX(pair) >= overX, yOver = PairY(pair) >= overY;
      if (xOver && yOver) above.Add(pair, cells.counts[i]);
      if (yOver) xWhereY += U128{cells.counts[i]} * PairX(pair);
      if (xOver) yWhereX += U128{cells.counts[i]} * PairY(pair);
    }
    r[Measure::kMandersM1] = std::isnan(overY) ? kNaN : Ratio(xWhereY, total.x);
    r[Measure::kMandersM2] = std::isnan(overX) ? kNaN : Ratio(yWhereX, total.y);
  }
  r[Measure::kThresholdX] = t1;
  r[Measure::kThresholdY] = t2;
  if (std::isnan(t1) || std::isnan(t2)) {
    r[Measure::kPearsonBelow] = r[Measure::kPearsonAbove] = r[Measure::kTm1] = r[Measure::kTm2] = kNaN;
    return;
  }
  U128 xOverT1 = 0, yOverT2 = 0;
  for (const XCount& c : xCounts) {
    if (c.x >= overX) xOverT1 += U128{c.count} * c.x;
  }
  for (size_t s = 0; s < slot.size(); ++s) {
    if (slot.Value(s) >= overY) yOverT2 += U128{yCount[s]} * slot.Value(s);
  }
  r[Measure::kPearsonBelow] = Pearson(total - above);
  r[Measure::kPearsonAbove] = Pearson(above);
  r[Measure::kTm1] = Ratio(above.x, xOverT1);
  r[Measure::kTm2] = Ratio(above.y, yOverT2);
}

// What one run of whole x groups gives the first pass: the counts of each
// y slot and of each x, and the sums but those of y.
struct FirstPass {
  std::vector<uint64_t> yCount;
  std::vector<XCount> xCounts;
  Sums sums;                        // n, x, xx and xy
  U128 xAtYZero = 0, yAtXZero = 0;  // Σx where y = 0 and Σy where x = 0
};

// Ends early (part done) when *stop becomes true.
void CountPart(const Cells& cells, const YSlots& slot, size_t begin, size_t end, FirstPass& out,
               const std::atomic<bool>* stop) {
  out.yCount.assign(slot.size(), 0);
  uint64_t* yCount = out.yCount.data();
  Sums& total = out.sums;
  for (size_t group = begin; group < end;) {
    if (StopRaised(stop)) return;
    const uint16_t x = PairX(cells.pairs[group]);
    // Σ count·y within one x stays below 2^58: regions have fewer than
    // 2^42 positions.
    uint64_t c = 0, y = 0;
    size_t i = group;
    for (; i < end && PairX(cells.pairs[i]) == x; ++i) {
      const uint64_t count = cells.counts[i];
      c += count;
      y += count * PairY(cells.pairs[i]);
      yCount[slot[i]] += count;
    }
    if (PairY(cells.pairs[group]) == 0) out.xAtYZero = U128{cells.counts[group]} * x + out.xAtYZero;
    if (x == 0) out.yAtXZero = y;
    out.xCounts.push_back({x, c});
    total.n += c;
    total.x += U128{c} * x;
    total.xx += U128{c} * (uint64_t{x} * x);
    total.xy += U128{y} * x;
    group = i;
  }
}

// How a region is cut for its passes: a large region measured on several
// threads is cut into parts of whole x groups (two a thread), any other is
// one part on the calling thread.
struct RegionParts {
  RegionParts(const Cells& cells, const RunContext& run)
      : inParts(run.threads >= 2 && cells.size >= kParallelKendall),
        context{inParts ? run.threads : 1, run.stop, run.times},
        bounds(XGroupBounds(cells, inParts ? 2 * size_t{run.threads} : 1)) {}
  size_t count() const { return bounds.size() - 1; }

  bool inParts;
  RunContext context;          // the threads the parts run on
  std::vector<size_t> bounds;  // of the parts, from 0 to the end
};

// What the first pass gives the region: the counts of each y slot and of
// each x, the sums, and what the parts after the first need of the parts
// before them.
struct RegionCounts {
  std::vector<uint64_t> yCount;
  std::vector<std::vector<uint64_t>> yBefore;  // each part's: the y slots' counts before it
  std::vector<uint64_t> positionsBefore;       // each part's: the positions before it
  std::vector<XCount> xCounts;
  Sums total;
  U128 xAtYZero = 0, yAtXZero = 0;  // Σx where y = 0 and Σy where x = 0
};

// One pass over the parts for the counts of each x and each y slot and for
// Σxy; the other sums follow from the counts.
Status CountRegion(const Cells& cells, const YSlots& slot, const RegionParts& parts, RegionCounts& counts) {
  std::vector<FirstPass> counted(parts.count());
  Status status = ParallelFor(parts.context, parts.count(), [&](size_t p) {
    CountPart(cells, slot, parts.bounds[p], parts.bounds[p + 1], counted[p], parts.context.stop);
  });
  if (!status.ok()) return status;
  // The parts' y counts become the counts before each part (for Kendall's
  // count), and their sum the region's.
  counts.yCount.assign(slot.size(), 0);
  counts.yBefore.resize(parts.count());
  counts.positionsBefore.assign(parts.count(), 0);
  Sums& total = counts.total;
  for (size_t p = 0; p < parts.count(); ++p) {
    FirstPass& part = counted[p];
    for (size_t s = 0; s < slot.size(); ++s) counts.yCount[s] += std::exchange(part.yCount[s], counts.yCount[s]);
    counts.yBefore[p] = std::move(part.yCount);
    counts.xCounts.insert(counts.xCounts.end(), part.xCounts.begin(), part.xCounts.end());
    counts.positionsBefore[p] = total.n;
    total += part.sums;
    counts.xAtYZero += part.xAtYZero;
    counts.yAtXZero += part.yAtXZero;
  }
  counted.clear();
  for (size_t s = 0; s < slot.size(); ++s) {
    const uint64_t v = slot.Value(s);
    total.y += U128{counts.yCount[s]} * v;
    total.yy += U128{counts.yCount[s]} * (v * v);
  }
  return Status();
}

// The measures made from the sums alone.
void SetSumMeasures(const RegionCounts& counts, RegionMeasures& measures) {
  const Sums& total = counts.total;
  const double realN = static_cast<double>(total.n);
  measures.pixels = total.n;
  measures[Measure::kMeanX] = Real(total.x) / realN;
  measures[Measure::kMeanY] = Real(total.y) / realN;
  measures[Measure::kPearson] = Pearson(total);
  measures[Measure::kMandersM1] = Ratio(total.x - counts.xAtYZero, total.x);
  measures[Measure::kMandersM2] = Ratio(total.y - counts.yAtXZero, total.y);
  measures[Measure::kOverlap] =
      total.xx == 0 || total.yy == 0 ? kNaN : Real(total.xy) / std::sqrt(Real(total.xx) * Real(total.yy));
  measures[Measure::kK1] = Ratio(total.xy, total.xx);
  measures[Measure::kK2] = Ratio(total.xy, total.yy);
}

// The pairs of positions that Kendall's tau-b counts: all distinct pairs
// less those tied in x, and less those tied in y.
struct KendallPairs {
  U128 untiedX = 0, untiedY = 0;

  explicit KendallPairs(const RegionCounts& counts) {
    U128 tiedX = 0, tiedY = 0;
    for (const XCount& c : counts.xCounts) tiedX += U128{c.count} * (c.count - 1) / 2;
    for (uint64_t c : counts.yCount) tiedY += U128{c} * (c - (c > 0)) / 2;
    const uint64_t n = counts.total.n;
    const U128 allPairs = U128{n} * (n - 1) / 2;
    untiedX = allPairs - tiedX;
    untiedY = allPairs - tiedY;
  }
  bool defined() const { return untiedX != 0 && untiedY != 0; }
  double TauB(I128 difference) const { return Real(difference) / std::sqrt(Real(untiedX) * Real(untiedY)); }
};

// Costes' search for a threshold on the region's regression line: the whole
// walk as one task; or, for a region in parts of fewer than 2^32 positions,
// the cells' entering sums had by a few runs of the parts (each holds a sum
// per level, in 64 bits), then walked down together.
class CostesSearch {
 public:
  CostesSearch(const Cells& cells, const YSlots& slot, const RegionParts& parts, const Sums& total,
               const std::optional<Thresholds>& given)
      : cells_(cells), slot_(slot), parts_(parts), total_(total), top_(PairX(cells.pairs[cells.size - 1])) {
    Regression(total, a_, b_);
    walk_ = SearchesCostes(given) && total.Sxy() > 0;
    runs_ = walk_ && parts.inParts && total.n < (uint64_t{1} << 32) ? std::min<size_t>(parts.count(), 8) : 0;
    if (runs_ > 0) admits_ = AdmittedLevels(slot, top_, a_, b_);
    entering_.resize(runs_);
  }
  size_t tasks() const { return runs_ > 0 ? runs_ : 1; }
  void Run(size_t task) {
    if (runs_ == 0) {
      if (walk_) t1_ = static_cast<double>(CostesThreshold(cells_, slot_, total_, a_, b_, above_, parts_.context.stop));
      return;
    }
    const size_t parts = parts_.count();
    const size_t first = parts_.bounds[parts * task / runs_], last = parts_.bounds[parts * (task + 1) / runs_];
    entering_[task].resize(static_cast<size_t>(PairX(cells_.pairs[last - 1])) + 1);
    EnterCells(cells_, slot_, admits_, first, last, entering_[task], parts_.context.stop);
  }
  // Once every task has run: the threshold, NaN when there is none.
  double Threshold() {
    if (runs_ > 0) t1_ = static_cast<double>(WalkDown(entering_.data(), runs_, top_, total_, above_));
    return t1_;
  }
  double a() const { return a_; }
  double b() const { return b_; }
  // The sums of the above set at the threshold.
  const Sums& above() const { return above_; }

 private:
  const Cells& cells_;
  const YSlots& slot_;
  const RegionParts& parts_;
  const Sums& total_;
  const int64_t top_;  // the region's largest x
  double a_ = kNaN, b_ = kNaN;
  bool walk_ = false;
  size_t runs_ = 0;
  std::vector<int32_t> admits_;
  std::vector<std::vector<NarrowSums>> entering_;  // each run's, by level
  double t1_ = kNaN;
  Sums above_;
};

// The measures of the ranks, of Kendall's count and of Costes' sets: one
// round of tasks on the parts' threads, Costes' the longest first, then
// Kendall's parts, then the ranks' parts.
Status MeasureOrders(const Cells& cells, const YSlots& slot, const RegionParts& parts, RegionCounts& counts,
                     const std::optional<Thresholds>& given, RegionMeasures& measures, MeasureTimes& times) {
  const uint64_t n = counts.total.n;
  const KendallPairs pairs(counts);
  std::optional<KendallParts> kendall;
  if (pairs.defined()) kendall.emplace(cells, slot, n, parts.bounds, std::move(counts.yBefore), parts.context.stop);
  I128 yRankSquares = 0;
  const std::vector<int64_t> yRank = YRanks(counts.yCount, n, yRankSquares);
  const std::vector<int8_t> ySide = YSides(slot, counts.total);
  CostesSearch costes(cells, slot, parts, counts.total, given);
  std::vector<RankSums> ranks(parts.count());

  const size_t costesTasks = costes.tasks();
  const size_t kendallTasks = kendall ? parts.count() : 0;
  enum Stage { kRanks, kKendall, kCostes };
  double seconds[3] = {0, 0, 0};
  std::mutex lock;
  Status status = ParallelFor(parts.context, costesTasks + kendallTasks + parts.count(), [&](size_t task) {
    Laps lap;
    Stage stage = kRanks;
    if (task < costesTasks) {
      stage = kCostes;
      costes.Run(task);
    } else if (task < costesTasks + kendallTasks) {
      stage = kKendall;
      kendall->Count(task - costesTasks);
    } else {
      const size_t p = task - costesTasks - kendallTasks;
      ranks[p] = RankPart(cells, slot, yRank, ySide, counts.total, parts.bounds[p], parts.bounds[p + 1],
                          counts.positionsBefore[p], parts.context.stop);
    }
    const std::lock_guard<std::mutex> hold(lock);
    seconds[stage] += lap.Lap();
  });
  if (!status.ok()) return status;

  RankSums rankSums;
  for (const RankSums& part : ranks) {
    rankSums.products += part.products;
    rankSums.xSquares += part.xSquares;
    rankSums.positive += part.positive;
  }
  SetRanksAndIcq(rankSums, yRankSquares, n, measures);
  measures[Measure::kKendallTauB] = pairs.defined() ? pairs.TauB(kendall->Sum()) : kNaN;
  Laps costesLap;
  const double t1 = costes.Threshold();
  AboveAndBelow(cells, slot, counts.xCounts, counts.yCount, counts.total, given, costes.a(), costes.b(), t1,
                costes.above(), measures);
  seconds[kCostes] += costesLap.Lap();
  times.ranks += seconds[kRanks];
  times.kendall += seconds[kKendall];
  times.costes += seconds[kCostes];
  return Status();
}

// A large region is measured in parts of whole x groups on the context's
// threads: the first pass, then Kendall's count, the ranks and Costes'
// entering sums, all integers added up exactly whatever the parts.  Gives
// "stopped." (the measures part done) when the stop flag is raised.
Status MeasureRegion(const Cells& cells, const std::optional<Thresholds>& given, const RunContext& context,
                     RegionMeasures& measures, MeasureTimes& times) {
  Laps laps;
  const YSlots slot(cells);
  const RegionParts parts(cells, context);
  RegionCounts counts;
  if (Status s = CountRegion(cells, slot, parts, counts); !s.ok()) return s;
  SetSumMeasures(counts, measures);
  times.sums += laps.Lap();
  if (context.stopped()) return Status::Stopped();
  return MeasureOrders(cells, slot, parts, counts, given, measures, times);
}

void AddTimes(const MeasureTimes& spent, MeasureTimes& times) {
  times.sums += spent.sums;
  times.ranks += spent.ranks;
  times.kendall += spent.kendall;
  times.costes += spent.costes;
}

}  // namespace

Status MeasureRegions(const JointDistribution& distribution, const std::optional<Thresholds>& given, unsigned threads,
                      std::vector<RegionMeasures>& out, MeasureTimes* times, const std::atomic<bool>* stop) {
  return MeasureRegions(distribution, given, RunContext{threads, stop}, out, times);
}

Status MeasureRegions(const JointDistribution& distribution, const std::optional<Thresholds>& given,
                      const RunContext& context, std::vector<RegionMeasures>& out, MeasureTimes* times) {
  const size_t regions = distribution.regions();
  Status status = Guarded([&] {
    out.assign(regions, RegionMeasures());
    for (size_t r = 0; r < regions; ++r) {
      uint64_t n = 0;
      for (uint64_t i = distribution.starts[r]; i < distribution.starts[r + 1]; ++i) n += distribution.counts[i];
      if (n >= kLargestRegion) return Status::Failure("region too large.");
      out[r].label = distribution.labels[r];
    }
    return Status();
  });
  if (!status.ok()) return status;
  // One region takes every thread; many share them out.
  const RunContext inner{regions == 1 ? context.threads : 1, context.stop, context.times};
  std::mutex timesLock;
  return ParallelFor(context, regions, [&](size_t r) {
    const uint64_t first = distribution.starts[r];
    const Cells cells{distribution.pairs.data() + first, distribution.counts.data() + first,
                      distribution.starts[r + 1] - first};
    MeasureTimes spent;
    Status measured = MeasureRegion(cells, given, inner, out[r], spent);
    if (times != nullptr) {
      const std::lock_guard<std::mutex> hold(timesLock);
      AddTimes(spent, *times);
    }
    return measured;
  });
}

}  // namespace qs
