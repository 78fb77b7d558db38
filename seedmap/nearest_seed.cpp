#include "nearest_seed.h"

#include "large_block.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <vector>

static_assert(LDBL_MANT_DIG >= 64, "nearest seeds are decided with a 64-bit significand");

// How the fill stays exact.
//
// The map is cut into tiles of about 16 pixels, and the tiles into a
// quadtree.  Each node carries the seeds that may be nearest to one of its
// pixels: a node keeps those of its parent whose distance to the node's
// rectangle is within a bound on the nearest-seed distance of every pixel
// inside.  That bound comes from a pyramid over the tiles: each tile knows one
// seed and its farthest distance to the tile, and a node takes the largest of
// its tiles.  A node with one candidate left, or with one candidate nearer
// than all others at its four corners (the difference of two squared
// distances is affine, so the corners decide for the whole rectangle), is
// filled at once.  A tile that stays undecided is worked pixel by pixel: its
// candidates' distances are compared, and a pixel whose two nearest are
// closer together than the margin is settled by the long double rule itself.
//
// Bounds are computed in Real (double, or long double when coordinates are
// so large that their squares would overflow a double) and trusted only
// beyond a relative margin that dwarfs every rounding error on either side,
// plus an absolute slack for squares in the subnormal range of a double.

namespace {

template <class Real>
struct Margin;
template <>
struct Margin<double> {
  static constexpr double kRelative = 1e-12;
  static constexpr double kAbsolute = 1e-300;
};
template <>
struct Margin<long double> {
  static constexpr long double kRelative = 1e-16L;
  static constexpr long double kAbsolute = 0;
};

// A value surely larger than anything within the margin of d.
template <class Real>
Real Beyond(Real d) {
  return d * (1 + Margin<Real>::kRelative) + Margin<Real>::kAbsolute;
}

// Pixel centres, both ends included.
struct Rect {
  int64_t i0, i1, r0, r1;
};

template <class Real>
Real Distance2(int64_t column, int64_t row, double x, double y) {
  Real dx = static_cast<Real>(column) - x;
  Real dy = static_cast<Real>(row) - y;
  return dx * dx + dy * dy;
}

template <class Real>
inline Real MinDistance2(double x, double y, const Rect& r) {
  Real dx = std::max(std::max(static_cast<Real>(r.i0) - x, x - static_cast<Real>(r.i1)), Real(0));
  Real dy = std::max(std::max(static_cast<Real>(r.r0) - y, y - static_cast<Real>(r.r1)), Real(0));
  return dx * dx + dy * dy;
}

template <class Real>
Real MaxDistance2(double x, double y, const Rect& r) {
  Real dx = std::max(x - static_cast<Real>(r.i0), static_cast<Real>(r.i1) - x);
  Real dy = std::max(y - static_cast<Real>(r.r0), static_cast<Real>(r.r1) - y);
  return dx * dx + dy * dy;
}

constexpr int kLanes = 4;

// For kLanes pixels of a row from column0 on: the smallest and second
// smallest of (column - x[j])^2 + q[j] over the candidates j, and the j of the
// smallest.
void NearestTwo(const double* x, const double* q, size_t n, double column0, double* best, double* second,
                double* arg) {
  static_assert(kLanes == 4, "two pairs of lanes");
  const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
  const __m128d left = _mm_set_pd(column0 + 1, column0), right = _mm_set_pd(column0 + 3, column0 + 2);
  __m128d bestL = inf, bestR = inf, secondL = inf, secondR = inf, argL = _mm_setzero_pd(), argR = argL;
  for (size_t j = 0; j < n; ++j) {
    const __m128d xj = _mm_set1_pd(x[j]), qj = _mm_set1_pd(q[j]), at = _mm_set1_pd(static_cast<double>(j));
    __m128d dxL = _mm_sub_pd(left, xj), dxR = _mm_sub_pd(right, xj);
    __m128d dL = _mm_add_pd(_mm_mul_pd(dxL, dxL), qj), dR = _mm_add_pd(_mm_mul_pd(dxR, dxR), qj);
    __m128d nearerL = _mm_cmplt_pd(dL, bestL), nearerR = _mm_cmplt_pd(dR, bestR);
    secondL = _mm_min_pd(secondL, _mm_max_pd(bestL, dL));
    secondR = _mm_min_pd(secondR, _mm_max_pd(bestR, dR));
    bestL = _mm_min_pd(bestL, dL);
    bestR = _mm_min_pd(bestR, dR);
    argL = _mm_or_pd(_mm_and_pd(nearerL, at), _mm_andnot_pd(nearerL, argL));
    argR = _mm_or_pd(_mm_and_pd(nearerR, at), _mm_andnot_pd(nearerR, argR));
  }
  _mm_storeu_pd(best, bestL);
  _mm_storeu_pd(best + 2, bestR);
  _mm_storeu_pd(second, secondL);
  _mm_storeu_pd(second + 2, secondR);
  _mm_storeu_pd(arg, argL);
  _mm_storeu_pd(arg + 2, argR);
}

// One row of the block below: d holds the distances of candidate at.
__attribute__((target("avx2"))) inline void Nearest16Row(__m256d d, __m256d at, __m256d& best, __m256d& second,
                                                          __m256d& arg) {
  const __m256d nearer = _mm256_cmp_pd(d, best, _CMP_LT_OQ);
  second = _mm256_min_pd(second, _mm256_max_pd(best, d));
  best = _mm256_min_pd(best, d);
  arg = _mm256_blendv_pd(arg, at, nearer);
}

// The same for a whole block of 4 x 4 pixels at once, with 256-bit vectors
// where the processor has them: out[4 * row + column] for rows and columns
// from row0 and column0.
__attribute__((target("avx2"))) void NearestTwoBlock(const double* x, const double* y, size_t n, double column0,
                                                     double row0, double* best, double* second, double* arg) {
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d columns = _mm256_set_pd(column0 + 3, column0 + 2, column0 + 1, column0);
  const __m256d rows = _mm256_set_pd(row0 + 3, row0 + 2, row0 + 1, row0);
  __m256d b0 = inf, b1 = inf, b2 = inf, b3 = inf, s0 = inf, s1 = inf, s2 = inf, s3 = inf;
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  for (size_t j = 0; j < n; ++j) {
    const __m256d at = _mm256_set1_pd(static_cast<double>(j));
    const __m256d dx = _mm256_sub_pd(columns, _mm256_set1_pd(x[j]));
    const __m256d dy = _mm256_sub_pd(rows, _mm256_set1_pd(y[j]));
    const __m256d dx2 = _mm256_mul_pd(dx, dx), dy2 = _mm256_mul_pd(dy, dy);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0x00)), at, b0, s0, a0);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0x55)), at, b1, s1, a1);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0xAA)), at, b2, s2, a2);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0xFF)), at, b3, s3, a3);
  }
  const __m256d bs[4] = {b0, b1, b2, b3}, ss[4] = {s0, s1, s2, s3}, as[4] = {a0, a1, a2, a3};
  for (int r = 0; r < 4; ++r) {
    _mm256_storeu_pd(best + 4 * r, bs[r]);
    _mm256_storeu_pd(second + 4 * r, ss[r]);
    _mm256_storeu_pd(arg + 4 * r, as[r]);
  }
}

// Labels the four pixels of one row of that block when every one of them has
// its nearest candidate clear of the second; false, and nothing written,
// otherwise.
__attribute__((target("avx2"))) bool LabelFourClear(const double* best, const double* second, const double* arg,
                                                    const int32_t* labels, int32_t* out) {
  const __m256d b = _mm256_loadu_pd(best);
  const __m256d beyond = _mm256_add_pd(_mm256_mul_pd(b, _mm256_set1_pd(1 + Margin<double>::kRelative)),
                                       _mm256_set1_pd(Margin<double>::kAbsolute));
  if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(second), beyond, _CMP_GT_OQ)) != 0xF) return false;
  const __m128i at = _mm256_cvttpd_epi32(_mm256_loadu_pd(arg));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_i32gather_epi32(labels, at, 4));
  return true;
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The same in long double, for coordinates beyond the range of double squares.
void NearestTwo(const long double* x, const long double* q, size_t n, long double column0, long double* best,
                long double* second, long double* arg) {
  for (int l = 0; l < kLanes; ++l) {
    best[l] = second[l] = std::numeric_limits<long double>::infinity();
    arg[l] = 0;
    for (size_t j = 0; j < n; ++j) {
      long double dx = column0 + l - x[j];
      long double d = dx * dx + q[j];
      if (d < best[l]) {
        second[l] = best[l], best[l] = d, arg[l] = static_cast<long double>(j);
      } else if (d < second[l]) {
        second[l] = d;
      }
    }
  }
}

// Working memory in blocks of huge pages.  A fresh small page costs a fault
// apiece, and on a virtual machine a fault can cost more than filling the
// pixels whose candidates the page holds; a huge page faults once per 2 MB.
class HugePages final : public std::pmr::memory_resource {
  void* do_allocate(size_t bytes, size_t) override {
    void* p = AllocateLarge(bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, size_t bytes, size_t) override { ReleaseLarge(p, bytes, 1); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Seeds in structure-of-arrays form; index is the position in the seed list,
// which breaks ties.
struct Seeds {
  explicit Seeds(std::pmr::memory_resource* memory) : x(memory), y(memory), label(memory), index(memory) {}

  std::pmr::vector<double> x, y;
  std::pmr::vector<int32_t> label;
  std::pmr::vector<uint32_t> index;

  void Resize(size_t n) {
    x.resize(n);
    y.resize(n);
    label.resize(n);
    index.resize(n);
  }
  void Set(size_t at, const VoronoiPoint& p, uint32_t k) {
    x[at] = p.x;
    y[at] = p.y;
    label[at] = p.label;
    index[at] = k;
  }
  size_t size() const { return x.size(); }
};

struct Grid {
  int64_t width, height;
};

template <class Real>
class Filler {
 public:
  // points[k] for every k of finite.
  Filler(const VoronoiPoint* points, const std::pmr::vector<uint32_t>& finite, int32_t* labels, int32_t width,
         int32_t height, std::pmr::memory_resource* memory)
      : memory_(memory),
        seeds_(memory),
        labels_(labels),
        width_(width),
        height_(height),
        levels_(memory),
        pyramid_(memory),
        lists_(memory),
        tileX_(memory),
        tileY_(memory),
        tileQ_(memory),
        tileLabel_(memory) {
    // Tiles of 16 pixels, kept flat for maps of one or two rows or columns.
    shiftX_ = height >= 3 ? 2 : (height == 2 ? 3 : 4);
    shiftY_ = width >= 3 ? 2 : (width == 2 ? 3 : 4);
    if (width < 3 && height < 3) shiftX_ = shiftY_ = 2;
    levels_.push_back({((width - 1) >> shiftX_) + 1, ((height - 1) >> shiftY_) + 1});
    while (levels_.back().width > 1 || levels_.back().height > 1) {
      levels_.push_back({(levels_.back().width + 1) / 2, (levels_.back().height + 1) / 2});
    }
    lists_.resize(levels_.size());
    SortByPlace(points, finite);
  }

  void Run() {
    BuildPyramid();
    const int top = static_cast<int>(levels_.size()) - 1;
    const Child whole{0, 0, NodeRect(top, 0, 0), Beyond(pyramid_.back()[0]), 0};
    const Child none{0, 0, whole.rect, -1, 0};
    Child children[4] = {whole, none, none, none};
    Split(nullptr, seeds_.size(), children, &lists_[static_cast<size_t>(top)]);
    Node(top, 0, 0, lists_[static_cast<size_t>(top)][0].entries, children[0].count);
  }

 private:
  // A list of seeds; grown without clearing, so that the pages of a large
  // list that only a few entries reach are never touched.
  struct List {
    uint32_t* entries = nullptr;
    size_t capacity = 0;

    uint32_t* Room(size_t n, std::pmr::memory_resource* memory) {
      if (capacity < n) {
        capacity = std::max(n, 2 * capacity);
        entries = static_cast<uint32_t*>(memory->allocate(capacity * sizeof(uint32_t), alignof(uint32_t)));
      }
      return entries;
    }
  };

  struct Child {
    int64_t nx, ny;
    Rect rect;
    Real limit;    // squared distance beyond which a seed is no candidate; -1 for none
    size_t count;  // candidates kept
  };

  Rect NodeRect(int level, int64_t nx, int64_t ny) const {
    int64_t spanX = int64_t{1} << (shiftX_ + level), spanY = int64_t{1} << (shiftY_ + level);
    return {nx * spanX, std::min<int64_t>(width_, (nx + 1) * spanX) - 1, ny * spanY,
            std::min<int64_t>(height_, (ny + 1) * spanY) - 1};
  }

  // Seeds near each other in the map lie near each other in memory: they
  // are ordered by the node of a low level that holds their nearest pixel.
  void SortByPlace(const VoronoiPoint* points, const std::pmr::vector<uint32_t>& finite) {
    const int level = std::min<int>(3, static_cast<int>(levels_.size()) - 1);
    std::pmr::vector<size_t> start(static_cast<size_t>(levels_[level].width * levels_[level].height) + 1, 0, memory_);
    std::pmr::vector<size_t> home(finite.size(), memory_);
    for (size_t j = 0; j < finite.size(); ++j) {
      const VoronoiPoint& p = points[finite[j]];
      const Cell c = HomeNode(level, p.x, p.y);
      ++start[(home[j] = static_cast<size_t>(c.y * levels_[level].width + c.x)) + 1];
    }
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    seeds_.Resize(finite.size());
    for (size_t j = 0; j < finite.size(); ++j) seeds_.Set(start[home[j]]++, points[finite[j]], finite[j]);
    // Now start[b] is where node b's seeds end.
    size_t kept = 0, begin = 0;
    for (size_t b = 0; b + 1 < start.size(); ++b) {
      kept = start[b] - begin > kCrowded ? KeepLatestAtEachPlace(begin, start[b], kept) : Move(begin, start[b], kept);
      begin = start[b];
    }
    seeds_.Resize(kept);
  }

  // Moves the seeds of [begin, end) down to `to`; returns where they end.
  size_t Move(size_t begin, size_t end, size_t to) {
    for (size_t k = begin; k < end; ++k, ++to) {
      seeds_.Set(to, {seeds_.x[k], seeds_.y[k], seeds_.label[k]}, seeds_.index[k]);
    }
    return to;
  }

  // Seeds at one place have the same distance to every pixel, so only the
  // latest of them can win.  Many seeds in one node may be many copies of a
  // few: those keep only their latest, moved down to `to`.
  size_t KeepLatestAtEachPlace(size_t begin, size_t end, size_t to) {
    std::pmr::vector<uint32_t> order(end - begin, memory_);
    for (size_t k = begin; k < end; ++k) order[k - begin] = static_cast<uint32_t>(k);
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      if (seeds_.x[a] != seeds_.x[b]) return seeds_.x[a] < seeds_.x[b];
      if (seeds_.y[a] != seeds_.y[b]) return seeds_.y[a] < seeds_.y[b];
      return seeds_.index[a] > seeds_.index[b];
    });
    Seeds latest(memory_);
    for (size_t q = 0; q < order.size(); ++q) {
      const uint32_t k = order[q];
      if (q > 0 && seeds_.x[k] == seeds_.x[order[q - 1]] && seeds_.y[k] == seeds_.y[order[q - 1]]) continue;
      latest.x.push_back(seeds_.x[k]);
      latest.y.push_back(seeds_.y[k]);
      latest.label.push_back(seeds_.label[k]);
      latest.index.push_back(seeds_.index[k]);
    }
    for (size_t k = 0; k < latest.size(); ++k, ++to) {
      seeds_.Set(to, {latest.x[k], latest.y[k], latest.label[k]}, latest.index[k]);
    }
    return to;
  }

  // The node of a level that holds the pixel nearest to (x, y).
  struct Cell {
    int64_t x, y;
  };
  Cell HomeNode(int level, double x, double y) const {
    return {NearestPixel(x, width_) >> (shiftX_ + level), NearestPixel(y, height_) >> (shiftY_ + level)};
  }

  static int64_t NearestPixel(double v, int64_t size) {
    double clamped = std::min(std::max(v, 0.0), static_cast<double>(size - 1));
    return static_cast<int64_t>(clamped + 0.5);
  }

  Real MaxToNode(uint32_t k, int level, int64_t nx, int64_t ny) const {
    return MaxDistance2<Real>(seeds_.x[k], seeds_.y[k], NodeRect(level, nx, ny));
  }

  // Bound of every tile: one seed's farthest distance to it.  The seeds offer
  // themselves to the node of their nearest pixel one level up, two raster
  // passes hand the best seed on to the empty nodes there, so every node gets
  // one; a tile then takes its node's seed or a seed of its own, if nearer.
  void BuildPyramid() {
    const int base = levels_.size() > 1 ? 1 : 0;
    const Grid g = levels_[base];
    std::pmr::vector<Real> bound(static_cast<size_t>(g.width * g.height), std::numeric_limits<Real>::infinity(), memory_);
    std::pmr::vector<uint32_t> witness(bound.size(), kNone, memory_);
    auto offer = [&](uint32_t k, int64_t x, int64_t y) {
      const size_t node = static_cast<size_t>(y * g.width + x);
      Real d = MaxToNode(k, base, x, y);
      if (d < bound[node]) bound[node] = d, witness[node] = k;
    };
    for (uint32_t k = 0; k < seeds_.size(); ++k) {
      const Cell c = HomeNode(base, seeds_.x[k], seeds_.y[k]);
      offer(k, c.x, c.y);
    }
    // A node with a seed of its own is bound well enough by it.
    std::pmr::vector<bool> seeded(bound.size(), false, memory_);
    for (size_t node = 0; node < bound.size(); ++node) seeded[node] = witness[node] != kNone;
    auto pass = [&](int64_t x, int64_t y, int64_t step) {
      if (seeded[static_cast<size_t>(y * g.width + x)]) return;
      const int64_t from[4][2] = {{x - step, y}, {x - step, y - step}, {x, y - step}, {x + step, y - step}};
      for (const auto& f : from) {
        if (f[0] < 0 || f[0] >= g.width || f[1] < 0 || f[1] >= g.height) continue;
        uint32_t k = witness[static_cast<size_t>(f[1] * g.width + f[0])];
        if (k != kNone) offer(k, x, y);
      }
    };
    for (int64_t y = 0; y < g.height; ++y)
      for (int64_t x = 0; x < g.width; ++x) pass(x, y, 1);
    for (int64_t y = g.height - 1; y >= 0; --y)
      for (int64_t x = g.width - 1; x >= 0; --x) pass(x, y, -1);

    pyramid_.resize(levels_.size());
    if (base == 1) {
      const Grid t = levels_[0];
      std::pmr::vector<Real>& tiles = pyramid_[0];
      tiles.resize(static_cast<size_t>(t.width * t.height));
      for (int64_t y = 0; y < t.height; ++y) {
        for (int64_t x = 0; x < t.width; ++x) {
          tiles[static_cast<size_t>(y * t.width + x)] = MaxToNode(witness[static_cast<size_t>((y / 2) * g.width + x / 2)], 0, x, y);
        }
      }
      for (uint32_t k = 0; k < seeds_.size(); ++k) {
        const Cell c = HomeNode(0, seeds_.x[k], seeds_.y[k]);
        Real& tile = tiles[static_cast<size_t>(c.y * t.width + c.x)];
        tile = std::min(tile, MaxToNode(k, 0, c.x, c.y));
      }
    } else {
      pyramid_[0] = std::move(bound);
    }
    for (size_t level = 1; level < levels_.size(); ++level) {
      const Grid below = levels_[level - 1], here = levels_[level];
      std::pmr::vector<Real>& up = pyramid_[level];
      up.assign(static_cast<size_t>(here.width * here.height), 0);
      for (int64_t y = 0; y < below.height; ++y) {
        for (int64_t x = 0; x < below.width; ++x) {
          Real& top = up[static_cast<size_t>((y / 2) * here.width + x / 2)];
          top = std::max(top, pyramid_[level - 1][static_cast<size_t>(y * below.width + x)]);
        }
      }
    }
  }

  // list holds the seeds that may be nearest somewhere in the node.
  void Node(int level, int64_t nx, int64_t ny, const uint32_t* list, size_t n) {
    const Rect rect = NodeRect(level, nx, ny);
    // The seed behind the bound of any tile inside is kept, so n >= 1.
    if (n == 1) return FillRect(rect, seeds_.label[list[0]]);
    if (level > 0 && n <= kDominanceTest) {
      size_t s = Dominant(list, n, rect);
      if (s != kNone) return FillRect(rect, seeds_.label[list[s]]);
    }
    if (level == 0) return Tile(list, n, rect);
    const Grid below = levels_[level - 1];
    const std::pmr::vector<Real>& bounds = pyramid_[static_cast<size_t>(level - 1)];
    // Children in a 2 x 2 layout, those beyond the map taking no seed.
    Child children[4];
    for (int c = 0; c < 4; ++c) {
      const int64_t cx = 2 * nx + (c & 1), cy = 2 * ny + (c >> 1);
      const bool inside = cx < below.width && cy < below.height;
      children[c] = {cx, cy, NodeRect(level - 1, cx, cy),
                     inside ? Beyond(bounds[static_cast<size_t>(cy * below.width + cx)]) : Real(-1), 0};
    }
    std::array<List, 4>& out = lists_[static_cast<size_t>(level - 1)];
    Split(list, n, children, &out);
    for (int c = 0; c < 4; ++c) {
      if (children[c].limit >= 0) Node(level - 1, children[c].nx, children[c].ny, out[c].entries, children[c].count);
    }
  }

  // Hands each seed of the list (all seeds when list is null) to every child
  // whose rectangle it is near enough to.  The children lie 2 x 2: the first
  // two share their rows, the first and the third their columns.
  void Split(const uint32_t* list, size_t n, Child* children, std::array<List, 4>* out) const {
    uint32_t* to[4];
    for (int c = 0; c < 4; ++c) to[c] = (*out)[c].Room(n, memory_);
    size_t kept[4] = {};
    if constexpr (std::is_same_v<Real, double>) {
      const __m128d left = _mm_set_pd(static_cast<double>(children[1].rect.i0), static_cast<double>(children[0].rect.i0));
      const __m128d right = _mm_set_pd(static_cast<double>(children[1].rect.i1), static_cast<double>(children[0].rect.i1));
      const __m128d top = _mm_set_pd(static_cast<double>(children[2].rect.r0), static_cast<double>(children[0].rect.r0));
      const __m128d bottom = _mm_set_pd(static_cast<double>(children[2].rect.r1), static_cast<double>(children[0].rect.r1));
      const __m128d limitUp = _mm_set_pd(children[1].limit, children[0].limit);
      const __m128d limitDown = _mm_set_pd(children[3].limit, children[2].limit);
      const __m128d zero = _mm_setzero_pd();
      for (size_t j = 0; j < n; ++j) {
        const uint32_t k = list == nullptr ? static_cast<uint32_t>(j) : list[j];
        const __m128d x = _mm_set1_pd(seeds_.x[k]), y = _mm_set1_pd(seeds_.y[k]);
        __m128d dx = _mm_max_pd(_mm_max_pd(_mm_sub_pd(left, x), _mm_sub_pd(x, right)), zero);
        __m128d dy = _mm_max_pd(_mm_max_pd(_mm_sub_pd(top, y), _mm_sub_pd(y, bottom)), zero);
        dx = _mm_mul_pd(dx, dx);
        dy = _mm_mul_pd(dy, dy);
        const __m128d up = _mm_add_pd(dx, _mm_unpacklo_pd(dy, dy));
        const __m128d down = _mm_add_pd(dx, _mm_unpackhi_pd(dy, dy));
        const int near = _mm_movemask_pd(_mm_cmple_pd(up, limitUp)) | _mm_movemask_pd(_mm_cmple_pd(down, limitDown)) << 2;
        for (int c = 0; c < 4; ++c) {
          to[c][kept[c]] = k;
          kept[c] += (near >> c) & 1;
        }
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        const uint32_t k = list == nullptr ? static_cast<uint32_t>(j) : list[j];
        for (int c = 0; c < 4; ++c) {
          to[c][kept[c]] = k;
          kept[c] += MinDistance2<Real>(seeds_.x[k], seeds_.y[k], children[c].rect) <= children[c].limit;
        }
      }
    }
    for (int c = 0; c < 4; ++c) children[c].count = kept[c];
  }

  // The candidate nearer than every other at the four corners, or kNone.
  size_t Dominant(const uint32_t* list, size_t n, const Rect& r) const {
    const int64_t corners[4][2] = {{r.i0, r.r0}, {r.i1, r.r0}, {r.i0, r.r1}, {r.i1, r.r1}};
    const double ci = 0.5 * static_cast<double>(r.i0 + r.i1), cr = 0.5 * static_cast<double>(r.r0 + r.r1);
    size_t s = 0;
    Real nearest = std::numeric_limits<Real>::infinity();
    for (size_t j = 0; j < n; ++j) {
      Real dx = static_cast<Real>(ci) - seeds_.x[list[j]], dy = static_cast<Real>(cr) - seeds_.y[list[j]];
      Real d = dx * dx + dy * dy;
      if (d < nearest) nearest = d, s = j;
    }
    const double sx = seeds_.x[list[s]], sy = seeds_.y[list[s]];
    Real limit[4];
    for (int q = 0; q < 4; ++q) limit[q] = Beyond(Distance2<Real>(corners[q][0], corners[q][1], sx, sy));
    for (size_t j = 0; j < n; ++j) {
      if (j == s) continue;
      const double x = seeds_.x[list[j]], y = seeds_.y[list[j]];
      for (int q = 0; q < 4; ++q) {
        if (!(Distance2<Real>(corners[q][0], corners[q][1], x, y) > limit[q])) return kNone;
      }
    }
    return s;
  }

  void FillRect(const Rect& r, int32_t label) {
    for (int64_t row = r.r0; row <= r.r1; ++row) {
      int32_t* out = labels_ + row * width_;
      std::fill(out + r.i0, out + r.i1 + 1, label);
    }
  }

  // Pixel by pixel, four columns at a time: the nearest and second nearest
  // candidate of each pixel; far enough apart, the nearest wins.
  void Tile(const uint32_t* list, size_t n, const Rect& r) {
    if (tileX_.size() < n) tileX_.resize(n), tileY_.resize(n), tileQ_.resize(n), tileLabel_.resize(n);
    for (size_t j = 0; j < n; ++j) {
      tileX_[j] = seeds_.x[list[j]], tileY_[j] = seeds_.y[list[j]], tileLabel_[j] = seeds_.label[list[j]];
    }
    if constexpr (std::is_same_v<Real, double>) {
      if (kHaveAvx2 && r.i1 - r.i0 < 4 && r.r1 - r.r0 < 4) {
        double best[16], second[16], arg[16];
        NearestTwoBlock(tileX_.data(), tileY_.data(), n, static_cast<double>(r.i0), static_cast<double>(r.r0), best,
                        second, arg);
        for (int64_t row = r.r0; row <= r.r1; ++row) {
          const int at = 4 * static_cast<int>(row - r.r0);
          if (r.i1 - r.i0 == 3 && LabelFourClear(best + at, second + at, arg + at, tileLabel_.data(),
                                                 labels_ + row * width_ + r.i0)) {
            continue;
          }
          Decide(list, n, row, r.i0, r.i1 - r.i0 + 1, best + at, second + at, arg + at);
        }
        return;
      }
    }
    for (int64_t row = r.r0; row <= r.r1; ++row) {
      for (size_t j = 0; j < n; ++j) {
        Real dy = static_cast<Real>(row) - tileY_[j];
        tileQ_[j] = dy * dy;
      }
      for (int64_t i0 = r.i0; i0 <= r.i1; i0 += kLanes) {
        Real best[kLanes], second[kLanes], arg[kLanes];
        NearestTwo(tileX_.data(), tileQ_.data(), n, static_cast<Real>(i0), best, second, arg);
        Decide(list, n, row, i0, std::min<int64_t>(kLanes, r.i1 - i0 + 1), best, second, arg);
      }
    }
  }

  // Labels a run of pixels of one row from the two nearest distances of each.
  void Decide(const uint32_t* list, size_t n, int64_t row, int64_t column0, int64_t count, const Real* best,
              const Real* second, const Real* arg) {
    int32_t* out = labels_ + row * width_ + column0;
    for (int l = 0; l < count; ++l) {
      out[l] = second[l] > Beyond(best[l]) ? tileLabel_[static_cast<size_t>(arg[l])]
                                           : Settle(list, n, column0 + l, row, best[l]);
    }
  }

  // The rule itself, among the candidates within the margin of the nearest.
  int32_t Settle(const uint32_t* list, size_t n, int64_t column, int64_t row, Real best) const {
    const Real limit = Beyond(best);
    long double nearest = 0;
    uint32_t index = 0;
    int32_t label = 0;
    bool any = false;
    for (size_t j = 0; j < n; ++j) {
      const double x = seeds_.x[list[j]], y = seeds_.y[list[j]];
      if (Distance2<Real>(column, row, x, y) > limit) continue;
      long double d = SeedDistance(column, row, x, y);
      uint32_t at = seeds_.index[list[j]];
      if (!any || d < nearest || (d == nearest && at > index)) {
        any = true;
        nearest = d;
        index = at;
        label = seeds_.label[list[j]];
      }
    }
    return label;
  }

  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  static constexpr size_t kDominanceTest = 8;
  static constexpr size_t kCrowded = 64;  // seeds in a node worth looking for copies

  std::pmr::memory_resource* memory_;
  Seeds seeds_;
  int32_t* labels_;
  int64_t width_, height_;
  int shiftX_, shiftY_;  // log2 of the tile's width and height
  std::pmr::vector<Grid> levels_;
  std::pmr::vector<std::pmr::vector<Real>> pyramid_;
  std::pmr::vector<std::array<List, 4>> lists_;
  std::pmr::vector<Real> tileX_, tileY_, tileQ_;
  std::pmr::vector<int32_t> tileLabel_;
};

void FillAll(int32_t* labels, int32_t width, int32_t height, int32_t label) {
  std::fill(labels, labels + int64_t{width} * height, label);
}

bool IsFinite(const VoronoiPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// Seeds with a coordinate that is not a number have a distance that compares
// smaller to nothing: as the first candidate (the last seed) such a seed keeps
// every pixel, anywhere else it never wins.  Infinite coordinates give an
// infinite distance: such seeds lose to any finite one and tie among
// themselves, where the last seed wins.
void FillNearestSeed(const VoronoiPoint* seeds, size_t count, int32_t* labels, int32_t width, int32_t height) {
  const VoronoiPoint& last = seeds[count - 1];
  if (std::isnan(last.x) || std::isnan(last.y)) return FillAll(labels, width, height, last.label);

  HugePages pages;
  std::pmr::monotonic_buffer_resource memory(size_t{4} << 20, &pages);
  std::pmr::vector<uint32_t> finite(&memory);
  finite.reserve(count);
  double largest = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!IsFinite(seeds[k])) continue;
    finite.push_back(static_cast<uint32_t>(k));
    largest = std::max({largest, std::fabs(seeds[k].x), std::fabs(seeds[k].y)});
  }
  if (finite.empty()) return FillAll(labels, width, height, last.label);

  // Below 1e150 no square or sum of squares can overflow a double.
  if (largest < 1e150) {
    Filler<double>(seeds, finite, labels, width, height, &memory).Run();
  } else {
    Filler<long double>(seeds, finite, labels, width, height, &memory).Run();
  }
}
