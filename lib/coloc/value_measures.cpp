#include "value_measures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "exact_sum.h"
#include "fenwick.h"

namespace qs {
namespace {

using U128 = ExactU128;
using I128 = ExactI128;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Region {
  const double* xs;
  size_t nx;
  const double* ys;
  size_t ny;
  const uint64_t* cells;
  const uint64_t* counts;
  size_t size;

  size_t X(size_t i) const { return static_cast<size_t>(cells[i] >> 32); }
  size_t Y(size_t i) const { return static_cast<size_t>(cells[i] & 0xFFFFFFFFu); }
};

// How a measure is made of exact numbers: as MeasureRegions makes it (each
// integer to the nearest double, then double arithmetic), or in Ext and
// rounded once.  Scales are the powers of two the integers stand for.
class Rounding {
 public:
  explicit Rounding(bool precise) : precise_(precise) {}
  bool precise() const { return precise_; }

  double Ratio(const BigInt& num, int64_t numScale, const BigInt& den, int64_t denScale) const {
    if (den.IsZero()) return kNaN;
    if (!precise_) return num.ToDouble() / den.ToDouble();
    return (Ext::Of(num, numScale) / Ext::Of(den, denScale)).ToDouble();
  }
  // p / sqrt(q r), NaN where q or r is 0; the scales cancel.
  double Correlation(const BigInt& p, const BigInt& q, const BigInt& r) const {
    if (q.IsZero() || r.IsZero()) return kNaN;
    if (!precise_) return p.ToDouble() / std::sqrt(q.ToDouble() * r.ToDouble());
    return (Ext::Of(p) / Sqrt(Ext::Of(q) * Ext::Of(r))).ToDouble();
  }

 private:
  bool precise_;
};

template <class Int>
Int IntOf(uint64_t v);
template <>
I128 IntOf<I128>(uint64_t v) {
  return static_cast<I128>(v);
}
template <>
int64_t IntOf<int64_t>(uint64_t v) {
  return static_cast<int64_t>(v);
}
template <>
BigInt IntOf<BigInt>(uint64_t v) {
  return BigInt::FromU128(v);
}
BigInt Big(const int64_t& v) { return BigInt(v); }
BigInt Big(const I128& v) { return BigInt::FromI128(v); }
const BigInt& Big(const BigInt& v) { return v; }

// The exact sums of a set of positions, of the scaled values.
template <class Int>
struct Sums {
  uint64_t n = 0;
  Int x{}, y{}, xx{}, yy{}, xy{};

  void Add(const Int& vx, const Int& vy, uint64_t count) {
    const Int c = IntOf<Int>(count);
    const Int cx = c * vx, cy = c * vy;
    n += count;
    x += cx;
    y += cy;
    xx += cx * vx;
    yy += cy * vy;
    xy += cx * vy;
  }
  Sums operator-(const Sums& o) const {
    Sums d = *this;
    d.n -= o.n;
    d.x -= o.x;
    d.y -= o.y;
    d.xx -= o.xx;
    d.yy -= o.yy;
    d.xy -= o.xy;
    return d;
  }
};

// n times the centred sums of squares and products, of any width.
struct Scatter {
  BigInt sxx, syy, sxy;
};
template <class Int>
Scatter ScatterOf(const Sums<Int>& s) {
  const BigInt n = BigInt::FromU128(s.n), x = Big(s.x), y = Big(s.y);
  return Scatter{n * Big(s.xx) - x * x, n * Big(s.yy) - y * y, n * Big(s.xy) - x * y};
}

// Costes' walk stops at the first below-threshold set that is too small, has
// a constant channel or no positive covariance.
// narrow: every product of n and a sum, or of two sums, fits 128 bits.
template <class Int>
bool EndsWalk(const Sums<Int>& below, bool narrow) {
  if (below.n < 2) return true;
  if constexpr (!std::is_same_v<Int, BigInt>) {
    if (narrow) {
      const auto n = static_cast<I128>(below.n);
      const auto x = static_cast<I128>(below.x), y = static_cast<I128>(below.y);
      return n * static_cast<I128>(below.xx) - x * x == 0 || n * static_cast<I128>(below.yy) - y * y == 0 ||
             n * static_cast<I128>(below.xy) - x * y <= 0;
    }
  }
  const Scatter s = ScatterOf(below);
  return s.sxx.IsZero() || s.syy.IsZero() || s.sxy.sign() <= 0;
}

// The values of one channel of a region as integers times 2^scale: reals
// scaled by their smallest power, integers as they are.
template <class Int>
struct Scaled {
  int scale = 0;
  std::vector<Int> values;
};

// The power of two a channel's values are scaled by: the smallest of its
// reals, 0 for integers.
int ScaleOf(const double* v, size_t n, bool real) {
  if (!real) return 0;
  int scale = std::numeric_limits<int>::max();
  for (size_t i = 0; i < n; ++i) scale = std::min(scale, TrailingExponent(v[i]));
  return scale == std::numeric_limits<int>::max() ? 0 : scale;
}
// The bits of the largest scaled value's magnitude (0 for none but 0).
int ScaledBits(const double* v, size_t n, int scale) {
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] != 0) bits = std::max(bits, std::ilogb(v[i]) - scale + 1);
  }
  return bits;
}
template <class Int>
Scaled<Int> ScaledValues(const double* v, size_t n, int scale) {
  Scaled<Int> s;
  s.scale = scale;
  s.values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if constexpr (!std::is_same_v<Int, BigInt>) {
      s.values.push_back(static_cast<Int>(std::ldexp(v[i], -scale)));
    } else {
      s.values.push_back(ScaledInteger(v[i], scale));
    }
  }
  return s;
}

// Mid-ranks doubled and less n + 1, so that they are integers summing to 0.
int64_t CentredRank(uint64_t below, uint64_t count, uint64_t n) {
  return static_cast<int64_t>(2 * below + count) - static_cast<int64_t>(n);
}

// Sorts (level, cell) entries by level, from the top down: by a count of
// each level where the levels span not much more than the entries, stably
// either way.
void SortByLevelDown(std::vector<std::pair<int64_t, size_t>>& entries, int64_t lowest, int64_t top) {
  const auto span = static_cast<uint64_t>(top - lowest) + 1;
  if (span > 4 * uint64_t{entries.size()} + 65536) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
    return;
  }
  std::vector<uint64_t> starts(static_cast<size_t>(span) + 1, 0);
  for (const auto& e : entries) ++starts[static_cast<size_t>(top - e.first) + 1];
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  std::vector<std::pair<int64_t, size_t>> sorted(entries.size());
  for (const auto& e : entries) sorted[starts[static_cast<size_t>(top - e.first)]++] = e;
  entries.swap(sorted);
}

// Sorts entries depth << 32 | cell by depth (levels below the top), from 0
// up, depths below span: by a count of each depth where they span not much
// more than the entries.  The order within a depth does not matter to the
// walk, which adds a level's cells all at once.
void SortByDepth(CellVector<uint64_t>& entries, uint64_t span) {
  if (span > 4 * uint64_t{entries.size()} + 65536) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  std::vector<uint64_t> starts(static_cast<size_t>(span) + 1, 0);
  for (const uint64_t e : entries) ++starts[static_cast<size_t>(e >> 32) + 1];
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  CellVector<uint64_t> sorted(entries.size());
  for (const uint64_t e : entries) sorted[starts[static_cast<size_t>(e >> 32)]++] = e;
  entries.swap(sorted);
}

int Sign(int c) { return c > 0 ? 1 : c < 0 ? -1 : 0; }

template <class Int>
class RegionMeasurer {
 public:
  // narrowWalk: see EndsWalk.
  RegionMeasurer(const Region& region, SampleKind kind, const RunContext& context, bool narrowWalk)
      : narrowWalk_(narrowWalk),
        region_(region),
        kind_(kind),
        round_(IsReal(kind)),
        context_(context),
        sx_(ScaledValues<Int>(region.xs, region.nx, ScaleOf(region.xs, region.nx, IsReal(kind)))),
        sy_(ScaledValues<Int>(region.ys, region.ny, ScaleOf(region.ys, region.ny, IsReal(kind)))) {}

  // The measures; Kendall's count on a thread of its own beside the rest
  // when `beside`.
  Status Measure(const std::optional<Thresholds>& given, bool beside, RegionMeasures& r) {
    const int64_t ex = sx_.scale, ey = sy_.scale;
    // First pass: the counts of each x and each y, the sums, the Manders
    // numerators; a large region's in two parts cut at an x group.
    xCount_.assign(region_.nx, 0);
    yCount_.assign(region_.ny, 0);
    struct Pass {
      Sums<Int> sums;
      Int m1{}, m2{};
      std::vector<uint64_t> yCount;
    };
    auto pass = [&](size_t begin, size_t end, Pass& p) {
      p.yCount.assign(region_.ny, 0);
      for (size_t gi = begin; gi < end;) {
        if (context_.stopped()) return;
        const size_t xr = region_.X(gi);
        const Int& vx = sx_.values[xr];
        uint64_t c = 0, positiveY = 0;
        Int sy{};
        size_t i = gi;
        for (; i < end && region_.X(i) == xr; ++i) {
          const uint64_t count = region_.counts[i];
          const size_t yr = region_.Y(i);
          c += count;
          sy += IntOf<Int>(count) * sy_.values[yr];
          p.yCount[yr] += count;
          if (region_.ys[yr] > 0) positiveY += count;
        }
        xCount_[xr] = c;
        const Int ci = IntOf<Int>(c);
        p.sums.n += c;
        p.sums.x += ci * vx;
        p.sums.xx += ci * vx * vx;
        p.sums.xy += vx * sy;
        p.m1 += IntOf<Int>(positiveY) * vx;
        if (region_.xs[xr] > 0) p.m2 += sy;
        gi = i;
      }
    };
    size_t half = beside ? region_.size / 2 : region_.size;
    while (half > 0 && half < region_.size && region_.X(half) == region_.X(half - 1)) ++half;
    Pass halves[2];
    if (half < region_.size) {
      RunContext two = context_;
      two.threads = 2;
      const Status s = ParallelFor(two, 2, [&](size_t k) {
        if (k == 0) {
          pass(0, half, halves[0]);
        } else {
          pass(half, region_.size, halves[1]);
        }
      });
      if (!s.ok()) return s;
    } else {
      pass(0, region_.size, halves[0]);
    }
    if (context_.stopped()) return Status();
    Int m1 = halves[0].m1, m2 = halves[0].m2;
    total_ = halves[0].sums;
    yCount_ = std::move(halves[0].yCount);
    if (half < region_.size) {
      const Pass& q = halves[1];
      total_.n += q.sums.n, total_.x += q.sums.x, total_.xx += q.sums.xx, total_.xy += q.sums.xy;
      m1 += q.m1, m2 += q.m2;
      for (size_t k = 0; k < region_.ny; ++k) yCount_[k] += q.yCount[k];
    }
    for (size_t s = 0; s < region_.ny; ++s) {
      const Int cy = IntOf<Int>(yCount_[s]) * sy_.values[s];
      total_.y += cy;
      total_.yy += cy * sy_.values[s];
    }
    const uint64_t n = total_.n;
    r.pixels = n;
    if (n == 0) {
      r.values.fill(kNaN);
      return Status();
    }
    const BigInt bn = BigInt::FromU128(n), bx = Big(total_.x), by = Big(total_.y);
    const Scatter scatter = ScatterOf(total_);
    r[qs::Measure::kMeanX] = round_.Ratio(bx, ex, bn, 0);
    r[qs::Measure::kMeanY] = round_.Ratio(by, ey, bn, 0);
    r[qs::Measure::kPearson] = round_.Correlation(scatter.sxy, scatter.sxx, scatter.syy);
    r[qs::Measure::kMandersM1] = round_.Ratio(Big(m1), ex, bx, ex);
    r[qs::Measure::kMandersM2] = round_.Ratio(Big(m2), ey, by, ey);
    r[qs::Measure::kOverlap] = round_.Correlation(Big(total_.xy), Big(total_.xx), Big(total_.yy));
    r[qs::Measure::kK1] = round_.Ratio(Big(total_.xy), ex + ey, Big(total_.xx), 2 * ex);
    r[qs::Measure::kK2] = round_.Ratio(Big(total_.xy), ex + ey, Big(total_.yy), 2 * ey);
    if (context_.stopped()) return Status();
    auto rest = [&] {
      Ranks(r);
      if (!context_.stopped()) Costes(given, scatter, r);
    };
    if (!beside) {
      Kendall(r);
      rest();
      return Status();
    }
    // The rest first, then Kendall's count in parts cut at x groups, each
    // from the counts by y of the parts before it, on two threads.
    constexpr size_t kParts = 4;
    std::vector<size_t> bounds{0};
    for (size_t p = 1; p < kParts; ++p) {
      size_t cut = std::max(bounds.back(), region_.size * p / kParts);
      while (cut > 0 && cut < region_.size && region_.X(cut) == region_.X(cut - 1)) ++cut;
      if (cut > bounds.back() && cut < region_.size) bounds.push_back(cut);
    }
    bounds.push_back(region_.size);
    const size_t parts = bounds.size() - 1;
    std::vector<std::vector<uint64_t>> before(parts, std::vector<uint64_t>(region_.ny, 0));
    for (size_t p = 1; p < parts; ++p) {
      before[p] = before[p - 1];
      for (size_t i = bounds[p - 1]; i < bounds[p]; ++i) before[p][region_.Y(i)] += region_.counts[i];
    }
    std::vector<I128> differences(parts, 0);
    RunContext two = context_;
    two.threads = 2;
    Status status = ParallelFor(two, parts + 1, [&](size_t task) {
      if (task == 0) {
        rest();
      } else {
        differences[task - 1] = KendallPart(bounds[task - 1], bounds[task], std::move(before[task - 1]));
      }
    });
    I128 difference = 0;
    for (const I128 d : differences) difference += d;
    if (status.ok() && !context_.stopped()) SetKendall(difference, r);
    return status;
  }

 private:
  // Spearman's r and the ICQ.
  // The sign of n v - sum: in 128 bits where narrowWalk_ holds (n v and the
  // sum then fit), else in BigInt (bn and bsum: n and the sum).
  int SideOf(const Int& v, const Int& sum, const BigInt& bn, const BigInt& bsum) const {
    if constexpr (!std::is_same_v<Int, BigInt>) {
      if (narrowWalk_) {
        const I128 d = static_cast<I128>(total_.n) * static_cast<I128>(v) - static_cast<I128>(sum);
        return d > 0 ? 1 : d < 0 ? -1 : 0;
      }
    }
    return Sign(Compare(bn * Big(v), bsum));
  }

  void Ranks(RegionMeasures& r) {
    const uint64_t n = total_.n;
    std::vector<int64_t> yRank(region_.ny);
    std::vector<int> ySide(region_.ny);
    I128 ySquares = 0;
    uint64_t below = 0;
    const BigInt bn = BigInt::FromU128(n), bx = Big(total_.x), by = Big(total_.y);
    for (size_t s = 0; s < region_.ny; ++s) {
      yRank[s] = CentredRank(below, yCount_[s], n);
      ySquares += static_cast<I128>(yCount_[s]) * (static_cast<I128>(yRank[s]) * yRank[s]);
      below += yCount_[s];
      ySide[s] = SideOf(sy_.values[s], total_.y, bn, by);
    }
    I128 products = 0, xSquares = 0;
    uint64_t positive = 0;
    below = 0;
    for (size_t gi = 0; gi < region_.size;) {
      if (context_.stopped()) return;
      const size_t xr = region_.X(gi);
      const int xSide = SideOf(sx_.values[xr], total_.x, bn, bx);
      I128 yRanks = 0;
      size_t i = gi;
      for (; i < region_.size && region_.X(i) == xr; ++i) {
        const size_t s = region_.Y(i);
        yRanks += static_cast<I128>(region_.counts[i]) * yRank[s];
        if (xSide * ySide[s] > 0) positive += region_.counts[i];
      }
      const uint64_t c = xCount_[xr];
      const int64_t xRank = CentredRank(below, c, n);
      xSquares += static_cast<I128>(c) * (static_cast<I128>(xRank) * xRank);
      products += yRanks * xRank;
      below += c;
      gi = i;
    }
    r[qs::Measure::kSpearman] = round_.Correlation(Big(products), Big(xSquares), Big(ySquares));
    if (round_.precise()) {
      r[qs::Measure::kIcq] = round_.Ratio(BigInt::FromI128(2 * static_cast<I128>(positive) - static_cast<I128>(n)), 0,
                                          BigInt::FromU128(2 * U128{n}), 0);
    } else {
      // (2k - n) / 2n, one division of exact integers, as the 16-bit measures.
      const int64_t excess = 2 * static_cast<int64_t>(positive) - static_cast<int64_t>(n);
      r[qs::Measure::kIcq] = static_cast<double>(excess) / static_cast<double>(2 * n);
    }
  }

  // Concordant minus discordant pairs over the cells in order of x, with a
  // Fenwick tree over the y ranks of the x groups before.
  // Concordant minus discordant pairs among cells [begin, end) and between
  // them and the cells before begin, whose counts by y rank are `before`;
  // Sum is 64 bits for regions of fewer than 2^31 positions, whose every
  // partial sum stays below n^2 < 2^62.
  template <class Count, class Sum>
  I128 KendallDifference(size_t begin, size_t end, std::vector<uint64_t> before) const {
    Fenwick<Count> tree(region_.ny);
    uint64_t seen = 0;
    for (size_t s = 0; s < before.size(); ++s) {
      if (before[s] == 0) continue;
      tree.Add(s, before[s]);
      seen += before[s];
    }
    Sum difference = 0;
    for (size_t gi = begin; gi < end;) {
      if (context_.stopped()) return 0;
      const size_t xr = region_.X(gi);
      size_t h = gi;
      while (h < end && region_.X(h) == xr) ++h;
      for (size_t i = gi; i < h; ++i) {
        const size_t s = region_.Y(i);
        const uint64_t less = tree.Below(s);
        const uint64_t greater = seen - less - before[s];
        difference += static_cast<Sum>(region_.counts[i]) * (static_cast<Sum>(less) - static_cast<Sum>(greater));
      }
      for (size_t i = gi; i < h; ++i) {
        const size_t s = region_.Y(i);
        tree.Add(s, region_.counts[i]);
        before[s] += region_.counts[i];
        seen += region_.counts[i];
      }
      gi = h;
    }
    return difference;
  }
  I128 KendallPart(size_t begin, size_t end, std::vector<uint64_t> before) const {
    const uint64_t n = total_.n;
    if (n < (uint64_t{1} << 31)) return KendallDifference<uint32_t, int64_t>(begin, end, std::move(before));
    if (n < (uint64_t{1} << 32)) return KendallDifference<uint32_t, I128>(begin, end, std::move(before));
    return KendallDifference<uint64_t, I128>(begin, end, std::move(before));
  }

  // Kendall's tau-b from the difference of the parts' counts.
  void SetKendall(I128 difference, RegionMeasures& r) const {
    const uint64_t n = total_.n;
    U128 tiedX = 0, tiedY = 0;
    for (uint64_t c : xCount_) tiedX += U128{c} * (c - (c > 0)) / 2;
    for (uint64_t c : yCount_) tiedY += U128{c} * (c - (c > 0)) / 2;
    const U128 allPairs = U128{n} * (n - 1) / 2;
    const U128 untiedX = allPairs - tiedX, untiedY = allPairs - tiedY;
    if (untiedX == 0 || untiedY == 0) {
      r[qs::Measure::kKendallTauB] = kNaN;
      return;
    }
    r[qs::Measure::kKendallTauB] =
        round_.Correlation(BigInt::FromI128(difference), BigInt::FromU128(untiedX), BigInt::FromU128(untiedY));
  }

  void Kendall(RegionMeasures& r) {
    const I128 difference = KendallPart(0, region_.size, std::vector<uint64_t>(region_.ny, 0));
    if (!context_.stopped()) SetKendall(difference, r);
  }

  // Costes' regression y = a x + b (NaN unless the covariance is positive).
  void Regression(const Scatter& s, double& a, double& b) const {
    a = b = kNaN;
    if (s.sxy.sign() <= 0) return;
    const int64_t ex = sx_.scale, ey = sy_.scale;
    const double realN = static_cast<double>(total_.n);
    if (!round_.precise()) {
      const double d = (s.syy - s.sxx).ToDouble();
      const double v = s.sxy.ToDouble();
      a = (d + std::sqrt(d * d + 4 * v * v)) / (2 * v);
      b = (Big(total_.y).ToDouble() - a * Big(total_.x).ToDouble()) / realN;
      return;
    }
    // n Syy - n Sxx exactly at the smaller of their scales.
    const int64_t low = 2 * std::min(ex, ey);
    const BigInt d =
        s.syy.ShiftedLeft(static_cast<size_t>(2 * ey - low)) - s.sxx.ShiftedLeft(static_cast<size_t>(2 * ex - low));
    const Ext ed = Ext::Of(d, low), es = Ext::Of(s.sxy, ex + ey);
    const Ext two = Ext::Of(2), four = Ext::Of(4);
    const Ext root = Sqrt(ed * ed + four * es * es);
    // (d + root) / 2s, or 2s / (root - d) where d < 0, so that nothing cancels.
    const Ext ea = d.sign() >= 0 ? (ed + root) / (two * es) : (two * es) / (root - ed);
    const Ext eb = (Ext::Of(Big(total_.y), ey) - ea * Ext::Of(Big(total_.x), ex)) / Ext::Of(total_.n);
    a = ea.ToDouble();
    b = eb.ToDouble();
  }

  // The above set of the given thresholds.
  Sums<Int> AboveOf(double t1, double t2) const {
    Sums<Int> above;
    for (size_t i = 0; i < region_.size; ++i) {
      if (region_.xs[region_.X(i)] >= t1 && region_.ys[region_.Y(i)] >= t2)
        above.Add(sx_.values[region_.X(i)], sy_.values[region_.Y(i)], region_.counts[i]);
    }
    return above;
  }

  // The walk's levels: integers for integer kinds (the level is the value),
  // x ranks for reals.  line(level) is a t + b at the level's value.
  double LevelValue(int64_t level) const {
    return IsReal(kind_) ? region_.xs[static_cast<size_t>(level)] : static_cast<double>(level);
  }

  // Costes' threshold T1 and the above set at it.
  double Walk(double a, double b, Sums<Int>& above) const {
    const bool real = IsReal(kind_);
    const int64_t top = real ? static_cast<int64_t>(region_.nx) - 1 : static_cast<int64_t>(region_.xs[region_.nx - 1]);
    const int64_t lowest = real ? 0 : IsSigned(kind_) ? std::min<int64_t>(0, static_cast<int64_t>(region_.xs[0])) : 0;
    auto line = [&](int64_t level) { return a * LevelValue(level) + b; };
    // The largest level each y value admits to the above set (lowest - 1 for
    // none); the line rises with the level.
    std::vector<int64_t> admits(region_.ny);
    for (size_t s = 0; s < region_.ny; ++s) {
      const double y = region_.ys[s];
      if (!(line(lowest) <= y)) {
        admits[s] = lowest - 1;
        continue;
      }
      int64_t lo = lowest, hi = top;  // line(lo) <= y
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (line(mid) <= y) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      admits[s] = lo;
    }
    // Each cell enters the above set at the smaller of its x's level and its
    // y's; walked from the top level down.
    auto levelOf = [&](size_t i) {
      const int64_t xLevel = real ? static_cast<int64_t>(region_.X(i)) : static_cast<int64_t>(region_.xs[region_.X(i)]);
      return std::min(xLevel, admits[region_.Y(i)]);
    };
    const auto span = static_cast<uint64_t>(top - lowest) + 1;
    if (!std::is_same_v<Int, BigInt> && span <= 4 * uint64_t{region_.size} + 65536) {
      // The sums of the cells entering at each level, then the levels from
      // the top down: a level of no cells (but the top) is never stopped at.
      std::vector<Sums<Int>> entering(static_cast<size_t>(span));
      for (size_t i = 0; i < region_.size; ++i) {
        const int64_t level = levelOf(i);
        if (level >= lowest) {
          entering[static_cast<size_t>(top - level)].Add(sx_.values[region_.X(i)], sy_.values[region_.Y(i)],
                                                         region_.counts[i]);
        }
      }
      for (size_t depth = 0; depth < entering.size(); ++depth) {
        if (depth > 0 && entering[depth].n == 0) continue;
        if ((depth & 1023) == 0 && context_.stopped()) return kNaN;
        above.x += entering[depth].x, above.y += entering[depth].y, above.xx += entering[depth].xx;
        above.yy += entering[depth].yy, above.xy += entering[depth].xy, above.n += entering[depth].n;
        if (EndsWalk(total_ - above, narrowWalk_)) return LevelValue(top - static_cast<int64_t>(depth));
      }
      return LevelValue(lowest);
    }
    if (span <= (uint64_t{1} << 32) && region_.size <= (uint64_t{1} << 32)) {
      // Packed as depth << 32 | cell: half the memory to sort.
      CellVector<uint64_t> packed;
      packed.reserve(region_.size);
      for (size_t i = 0; i < region_.size; ++i) {
        const int64_t level = levelOf(i);
        if (level >= lowest) packed.push_back(static_cast<uint64_t>(top - level) << 32 | i);
      }
      SortByDepth(packed, span);
      size_t k = 0;
      for (int64_t level = top;;) {
        if (context_.stopped()) return kNaN;
        for (; k < packed.size() && top - static_cast<int64_t>(packed[k] >> 32) >= level; ++k) {
          const size_t i = packed[k] & 0xFFFFFFFFu;
          above.Add(sx_.values[region_.X(i)], sy_.values[region_.Y(i)], region_.counts[i]);
        }
        if (EndsWalk(total_ - above, narrowWalk_)) return LevelValue(level);
        if (k == packed.size()) return LevelValue(lowest);
        level = top - static_cast<int64_t>(packed[k] >> 32);
      }
    }
    std::vector<std::pair<int64_t, size_t>> entries;
    entries.reserve(region_.size);
    for (size_t i = 0; i < region_.size; ++i) {
      const int64_t level = levelOf(i);
      if (level >= lowest) entries.emplace_back(level, i);
    }
    SortByLevelDown(entries, lowest, top);
    size_t k = 0;
    for (int64_t level = top;;) {
      if (context_.stopped()) return kNaN;
      for (; k < entries.size() && entries[k].first >= level; ++k) {
        const size_t i = entries[k].second;
        above.Add(sx_.values[region_.X(i)], sy_.values[region_.Y(i)], region_.counts[i]);
      }
      if (EndsWalk(total_ - above, narrowWalk_)) return LevelValue(level);
      if (k == entries.size()) return LevelValue(lowest);
      level = entries[k].first;
    }
  }

  void Costes(const std::optional<Thresholds>& given, const Scatter& scatter, RegionMeasures& r) const {
    double a = kNaN, b = kNaN;
    Regression(scatter, a, b);
    r[qs::Measure::kCostesSlope] = a;
    r[qs::Measure::kCostesIntercept] = b;
    Sums<Int> above;
    double t1 = kNaN;
    // Costes' walk where some channel takes its threshold; a channel given a
    // value takes that value instead (other forms are refused before a run
    // of these kinds).
    const bool fixed = given && !(given->x.costes() && given->y.costes());
    const bool walk = !given || given->x.costes() || given->y.costes();
    if (walk && scatter.sxy.sign() > 0) t1 = Walk(a, b, above);
    double t2 = a * t1 + b;
    if (fixed) {
      if (!given->x.costes()) t1 = given->x.value;
      if (!given->y.costes()) t2 = given->y.value;
      above = AboveOf(t1, t2);
      // Manders' coefficients at these thresholds.
      Int xWhereY{}, yWhereX{};
      for (size_t i = 0; i < region_.size; ++i) {
        const size_t xr = region_.X(i), ys = region_.Y(i);
        if (region_.ys[ys] >= t2) xWhereY += IntOf<Int>(region_.counts[i]) * sx_.values[xr];
        if (region_.xs[xr] >= t1) yWhereX += IntOf<Int>(region_.counts[i]) * sy_.values[ys];
      }
      const int ex = sx_.scale, ey = sy_.scale;
      r[qs::Measure::kMandersM1] = std::isnan(t2) ? kNaN : round_.Ratio(Big(xWhereY), ex, Big(total_.x), ex);
      r[qs::Measure::kMandersM2] = std::isnan(t1) ? kNaN : round_.Ratio(Big(yWhereX), ey, Big(total_.y), ey);
    }
    r[qs::Measure::kThresholdX] = t1;
    r[qs::Measure::kThresholdY] = t2;
    if (std::isnan(t1) || std::isnan(t2)) {
      r[qs::Measure::kPearsonBelow] = r[qs::Measure::kPearsonAbove] = r[qs::Measure::kTm1] = r[qs::Measure::kTm2] =
          kNaN;
      return;
    }
    Int xOverT1{}, yOverT2{};
    for (size_t xr = 0; xr < region_.nx; ++xr) {
      if (region_.xs[xr] >= t1) xOverT1 += IntOf<Int>(xCount_[xr]) * sx_.values[xr];
    }
    for (size_t s = 0; s < region_.ny; ++s) {
      if (region_.ys[s] >= t2) yOverT2 += IntOf<Int>(yCount_[s]) * sy_.values[s];
    }
    const Scatter below = ScatterOf(total_ - above), inside = ScatterOf(above);
    r[qs::Measure::kPearsonBelow] = round_.Correlation(below.sxy, below.sxx, below.syy);
    r[qs::Measure::kPearsonAbove] = round_.Correlation(inside.sxy, inside.sxx, inside.syy);
    r[qs::Measure::kTm1] = round_.Ratio(Big(above.x), sx_.scale, Big(xOverT1), sx_.scale);
    r[qs::Measure::kTm2] = round_.Ratio(Big(above.y), sy_.scale, Big(yOverT2), sy_.scale);
  }

  const bool narrowWalk_;
  const Region& region_;
  SampleKind kind_;
  Rounding round_;
  const RunContext& context_;
  Scaled<Int> sx_, sy_;
  std::vector<uint64_t> xCount_, yCount_;
  Sums<Int> total_;
};

// A region of at least this many cells counts Kendall's pairs beside the
// other measures, when threads are spare.
constexpr size_t kBesideCells = size_t{1} << 16;

Status MeasureRegion(const Region& region, SampleKind kind, const std::optional<Thresholds>& given,
                     const RunContext& context, bool spareThreads, RegionMeasures& r) {
  const bool real = IsReal(kind);
  const int ex = ScaleOf(region.xs, region.nx, real), ey = ScaleOf(region.ys, region.ny, real);
  const bool beside = spareThreads && context.threads >= 2 && region.size >= kBesideCells;
  // Every sum is at most n 2^(2 bits) in magnitude: 64 bits where that stays
  // below 2^62, 128 where it stays below 2^126, else any width; Costes' walk
  // decides in 128 bits where n times a sum stays below 2^125.
  const int bits = std::max(ScaledBits(region.xs, region.nx, ex), ScaledBits(region.ys, region.ny, ey));
  uint64_t n = 0;
  for (size_t i = 0; i < region.size; ++i) n += region.counts[i];
  const int width = static_cast<int>(std::bit_width(n));
  const bool narrowWalk = 2 * bits + 2 * width <= 125;
  if (2 * bits + width <= 62) {
    return RegionMeasurer<int64_t>(region, kind, context, narrowWalk).Measure(given, beside, r);
  }
  if (2 * bits + width <= 126) {
    return RegionMeasurer<I128>(region, kind, context, narrowWalk).Measure(given, beside, r);
  }
  return RegionMeasurer<BigInt>(region, kind, context, false).Measure(given, beside, r);
}

}  // namespace

Status MeasureValueRegions(const ValueDistribution& d, const std::optional<Thresholds>& given,
                           const RunContext& context, std::vector<RegionMeasures>& out) {
  // A share of the maximum and Otsu's rule are had on 8- and 16-bit samples
  // alone.
  if (given) {
    for (const ChannelThreshold* form : {&given->x, &given->y}) {
      if (form->form == ThresholdForm::kPercent || form->form == ThresholdForm::kOtsu) {
        const char* what = form->form == ThresholdForm::kOtsu ? "otsu" : "P%";
        return Status::Failure(std::string(what) + " thresholds of " + KindName(d.kind) + " samples not supported.");
      }
    }
  }
  return Guarded([&]() -> Status {
    const size_t regions = d.regions();
    out.assign(regions, RegionMeasures());
    for (size_t r = 0; r < regions; ++r) {
      uint64_t n = 0;
      for (uint64_t i = d.starts[r]; i < d.starts[r + 1]; ++i) n += d.counts[i];
      if (n >= kLargestRegion) return Status::Failure("region too large.");
      out[r].label = d.labels[r];
    }
    // Fewer regions than threads: a large region's Kendall count takes a
    // thread of its own.
    const bool spare = regions < context.threads;
    Status s = ParallelFor(context, regions, [&](size_t r) {
      const Region region{d.xValues.data() + d.xStarts[r], d.xStarts[r + 1] - d.xStarts[r],
                          d.yValues.data() + d.yStarts[r], d.yStarts[r + 1] - d.yStarts[r],
                          d.cells.data() + d.starts[r],    d.counts.data() + d.starts[r],
                          d.starts[r + 1] - d.starts[r]};
      return MeasureRegion(region, d.kind, given, context, spare, out[r]);
    });
    if (!s.ok()) return s;
    if (context.stopped()) return Status::Stopped();
    return Status();
  });
}

}  // namespace qs
