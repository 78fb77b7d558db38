#include "nearest_seed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <vector>

#include "extended.h"
#include "large_block.h"
#include "parallel_tasks.h"
#include "seed_kernels.h"
#include "seed_margins.h"

namespace qs {

// How the fill stays exact.
//
// The map is cut into tiles of about 16 pixels, and the tiles into a
// quadtree.  Each node carries the seeds that may be nearest to one of its
// pixels: a node keeps those of its parent whose distance to the node's
// rectangle is within a bound on the nearest-seed distance of every pixel
// inside.  That bound comes from a pyramid over the tiles: each tile knows one
// seed and its farthest distance to the tile, and a node takes the largest of
// its tiles.  A node drops the candidates that lose to its centre's nearest
// at every pixel inside (the difference of two squared distances is affine,
// so the corners decide for the whole rectangle; see Prune), and a node with
// one candidate left is filled at once.  A tile that stays undecided is worked pixel by pixel: its
// candidates' distances are compared, and a pixel whose two nearest are
// closer together than the margin is settled by the Extended rule itself.
//
// Bounds are computed in Real and trusted only beyond the margins of
// seed_margins.h.  Real is double whenever every coordinate is below 1e150
// (no square or sum of squares can overflow), so the Extended arithmetic,
// which is emulated in software where long double is not the 80-bit format,
// runs only for the near ties the double bounds leave open.  Larger
// coordinates need a wider exponent than double has; for them Real is
// Extended itself, whose 15-bit exponent holds the square of any double on
// every platform, and whose rounding is the rule's own, so the bounds stay
// sound whatever long double is.  (Scaling the doubles instead would push
// the squares of ordinary distances into the subnormal range whenever one
// seed lies near the top of the double range, and the near ties would then
// be everywhere.)  Such coordinates are rare; there the fill is slower where
// Extended is emulated, and exactly as fast as before where it is not.
//
// Pixel coordinates are those of the whole map: a tile with origin
// (col0, row0) works on pixels col0 .. col0 + width - 1 and row0 ..
// row0 + height - 1, so its labels are those of the same pixels of the map.

namespace {

using seed_kernels::kLanes;

// Pixel centres, both ends included, in map coordinates.
struct Rect {
  int64_t i0, i1, r0, r1;
};

template <class Real>
Real Infinity() {
  return Real(std::numeric_limits<double>::infinity());
}

template <class Real>
Real Abs(Real v) {
  return v < Real(0) ? Real(0) - v : v;
}

template <class Real>
Real Distance2(int64_t column, int64_t row, double x, double y) {
  const Real dx = Real(column) - Real(x);
  const Real dy = Real(row) - Real(y);
  return dx * dx + dy * dy;
}

template <class Real>
Real MinDistance2(double x, double y, const Rect& r) {
  const Real dx = std::max(std::max(Real(r.i0) - Real(x), Real(x) - Real(r.i1)), Real(0));
  const Real dy = std::max(std::max(Real(r.r0) - Real(y), Real(y) - Real(r.r1)), Real(0));
  return dx * dx + dy * dy;
}

inline bool Inside(double x, double y, const Rect& r) {
  return x >= static_cast<double>(r.i0) && x <= static_cast<double>(r.i1) && y >= static_cast<double>(r.r0) &&
         y <= static_cast<double>(r.r1);
}

template <class Real>
Real MaxDistance2(double x, double y, const Rect& r) {
  const Real dx = std::max(Real(x) - Real(r.i0), Real(r.i1) - Real(x));
  const Real dy = std::max(Real(y) - Real(r.r0), Real(r.r1) - Real(y));
  return dx * dx + dy * dy;
}

// The row kernel in Extended, for coordinates beyond the range of double
// squares: the same smallest, second smallest and first j of the smallest.
void NearestTwoRow(const Extended* x, const Extended* q, size_t n, Extended column0, Extended* best, Extended* second,
                   Extended* arg) {
  for (int l = 0; l < kLanes; ++l) {
    best[l] = second[l] = Infinity<Extended>();
    arg[l] = Extended(0);
    const Extended column = column0 + Extended(l);
    for (size_t j = 0; j < n; ++j) {
      const Extended dx = column - x[j];
      const Extended d = dx * dx + q[j];
      if (d < best[l]) {
        second[l] = best[l], best[l] = d, arg[l] = Extended(static_cast<int64_t>(j));
      } else if (d < second[l]) {
        second[l] = d;
      }
    }
  }
}

void NearestTwoRow(const double* x, const double* q, size_t n, double column0, double* best, double* second,
                   double* arg) {
  seed_kernels::NearestTwoRow(x, q, n, column0, best, second, arg);
}

size_t ArgIndex(double arg) { return static_cast<size_t>(arg); }
size_t ArgIndex(const Extended& arg) { return static_cast<size_t>(static_cast<int64_t>(arg)); }

// Working memory in blocks of huge pages.  A fresh small page costs a fault
// apiece, and on a virtual machine a fault can cost more than filling the
// pixels whose candidates the page holds; a huge page faults once per 2 MB.
// A refusal throws std::bad_alloc, as the containers expect; the fill's entry
// point turns it into its failure, so nothing is thrown past the library.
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
  Filler(const VoronoiPoint* points, const std::pmr::vector<uint32_t>& finite, int32_t* labels, const MapTile& tile,
         std::pmr::memory_resource* memory, const std::atomic<bool>* stop)
      : memory_(memory),
        kernels_(seed_kernels::ChooseKernels()),
        seeds_(memory),
        stop_(stop),
        labels_(labels),
        col0_(tile.col0),
        row0_(tile.row0),
        width_(tile.width),
        height_(tile.height),
        levels_(memory),
        pyramid_(memory),
        lists_(memory),
        tileX_(memory),
        tileY_(memory),
        tileQ_(memory),
        tileLabel_(memory) {
    // Tiles of 16 pixels, kept flat for maps of one or two rows or columns.
    shiftX_ = height_ >= 3 ? 2 : (height_ == 2 ? 3 : 4);
    shiftY_ = width_ >= 3 ? 2 : (width_ == 2 ? 3 : 4);
    if (width_ < 3 && height_ < 3) shiftX_ = shiftY_ = 2;
    levels_.push_back({((width_ - 1) >> shiftX_) + 1, ((height_ - 1) >> shiftY_) + 1});
    while (levels_.back().width > 1 || levels_.back().height > 1) {
      levels_.push_back({(levels_.back().width + 1) / 2, (levels_.back().height + 1) / 2});
    }
    lists_.resize(levels_.size());
    SortByPlace(points, finite);
  }

  void Run() {
    if (Stopped()) return;
    BuildPyramid();
    if (Stopped()) return;
    const int top = static_cast<int>(levels_.size()) - 1;
    const Child whole{0, 0, NodeRect(top, 0, 0), Beyond(pyramid_.back()[0]), 0};
    const Child none{0, 0, whole.rect, Real(-1), 0};
    Child children[4] = {whole, none, none, none};
    Split(nullptr, seeds_.size(), children, &lists_[static_cast<size_t>(top)]);
    Node(top, 0, 0, lists_[static_cast<size_t>(top)][0].entries, children[0].count, 0);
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
    return {col0_ + nx * spanX, col0_ + std::min<int64_t>(width_, (nx + 1) * spanX) - 1, row0_ + ny * spanY,
            row0_ + std::min<int64_t>(height_, (ny + 1) * spanY) - 1};
  }

  bool Stopped() const { return StopRaised(stop_); }

  const Grid& Level(int level) const { return levels_[static_cast<size_t>(level)]; }

  // The first label of a row of the tile at map column `column`.
  int32_t* LabelsAt(int64_t row, int64_t column) const { return labels_ + (row - row0_) * width_ + (column - col0_); }

  // Seeds near each other in the map lie near each other in memory: they
  // are ordered by the node of a low level that holds their nearest pixel.
  void SortByPlace(const VoronoiPoint* points, const std::pmr::vector<uint32_t>& finite) {
    const int level = std::min<int>(3, static_cast<int>(levels_.size()) - 1);
    std::pmr::vector<size_t> start(static_cast<size_t>(Level(level).width * Level(level).height) + 1, 0, memory_);
    std::pmr::vector<size_t> home(finite.size(), memory_);
    for (size_t j = 0; j < finite.size(); ++j) {
      if ((j & 0xffff) == 0 && Stopped()) return;
      const VoronoiPoint& p = points[finite[j]];
      const Cell c = HomeNode(level, p.x, p.y);
      ++start[(home[j] = static_cast<size_t>(c.y * Level(level).width + c.x)) + 1];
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
    return {NearestPixel(x, col0_, width_) >> (shiftX_ + level), NearestPixel(y, row0_, height_) >> (shiftY_ + level)};
  }

  // Of the pixels origin .. origin + size - 1, counted from the origin.  Only
  // a heuristic for where a seed's work lies: any answer is correct.
  static int64_t NearestPixel(double v, int64_t origin, int64_t size) {
    const double clamped = std::min(std::max(v - static_cast<double>(origin), 0.0), static_cast<double>(size - 1));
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
    const Grid g = Level(base);
    // The large tables here are had and filled a row at a time, so that a
    // stop is seen within a row wherever the work is.
    std::pmr::vector<Real> bound(memory_);
    std::pmr::vector<uint32_t> witness(memory_);
    bound.reserve(static_cast<size_t>(g.width * g.height));
    witness.reserve(static_cast<size_t>(g.width * g.height));
    for (int64_t y = 0; y < g.height; ++y) {
      if (Stopped()) return;
      bound.insert(bound.end(), static_cast<size_t>(g.width), Infinity<Real>());
      witness.insert(witness.end(), static_cast<size_t>(g.width), kNone);
    }
    auto offer = [&](uint32_t k, int64_t x, int64_t y) {
      const size_t node = static_cast<size_t>(y * g.width + x);
      Real d = MaxToNode(k, base, x, y);
      if (d < bound[node]) bound[node] = d, witness[node] = k;
    };
    for (uint32_t k = 0; k < seeds_.size() && !((k & 0xffff) == 0 && Stopped()); ++k) {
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
    for (int64_t y = 0; y < g.height && !Stopped(); ++y)
      for (int64_t x = 0; x < g.width; ++x) pass(x, y, 1);
    for (int64_t y = g.height - 1; y >= 0 && !Stopped(); --y)
      for (int64_t x = g.width - 1; x >= 0; --x) pass(x, y, -1);

    pyramid_.resize(levels_.size());
    if (base == 1) {
      const Grid t = levels_[0];
      std::pmr::vector<Real>& tiles = pyramid_[0];
      tiles.reserve(static_cast<size_t>(t.width * t.height));
      for (int64_t y = 0; y < t.height; ++y) {
        if (Stopped()) return;
        for (int64_t x = 0; x < t.width; ++x) {
          tiles.push_back(MaxToNode(witness[static_cast<size_t>((y / 2) * g.width + x / 2)], 0, x, y));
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
    // Each node's bound is the largest of its children's (and 0), taken in
    // the children's row order.
    for (size_t level = 1; level < levels_.size(); ++level) {
      const Grid below = levels_[level - 1], here = levels_[level];
      const std::pmr::vector<Real>& down = pyramid_[level - 1];
      std::pmr::vector<Real>& up = pyramid_[level];
      up.reserve(static_cast<size_t>(here.width * here.height));
      for (int64_t y = 0; y < here.height; ++y) {
        if (Stopped()) return;
        for (int64_t x = 0; x < here.width; ++x) {
          Real top(0);
          for (int64_t cy = 2 * y; cy < std::min(2 * y + 2, below.height); ++cy) {
            for (int64_t cx = 2 * x; cx < std::min(2 * x + 2, below.width); ++cx) {
              top = std::max(top, down[static_cast<size_t>(cy * below.width + cx)]);
            }
          }
          up.push_back(top);
        }
      }
    }
  }

  // list holds the seeds that may be nearest somewhere in the node.
  void Node(int level, int64_t nx, int64_t ny, uint32_t* list, size_t n, size_t parent) {
    // Asked at nodes of 32 x 32 pixels and larger: a few microseconds apart.
    if (level >= 3 && Stopped()) return;
    const Rect rect = NodeRect(level, nx, ny);
    // Pruning costs a test per seed.  It pays where a node's children
    // inherit most of its list, which is what a crowd of seeds that is small
    // against the node does (a list spread over the node splits into
    // quarters).  A list that is not pruned is at most half its parent's, so
    // along any path down the tree the unpruned lists add up to at most twice
    // the last pruned one.  parent is the count of the parent's list after
    // its own pruning (0 for the root).  A short list is only asked whether
    // one seed takes the whole node, which its first survivor answers.  The
    // seed nearest to any pixel inside is kept, so n >= 1.
    if (n > kShortList) {
      if (2 * n > parent) n = Prune(list, n, rect, false);
    } else if (n > 1 && level > 0) {
      n = Prune(list, n, rect, true);
    }
    if (n == 1) return FillRect(rect, seeds_.label[list[0]]);
    if (level == 0) return Tile(list, n, rect);
    const Grid below = Level(level - 1);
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
      if (children[c].limit >= Real(0)) {
        Node(level - 1, children[c].nx, children[c].ny, out[static_cast<size_t>(c)].entries, children[c].count, n);
      }
    }
  }

  // Hands each seed of the list (all seeds when list is null) to every child
  // whose rectangle it is near enough to.  The children lie 2 x 2: the first
  // two share their rows, the first and the third their columns.
  void Split(const uint32_t* list, size_t n, Child* children, std::array<List, 4>* out) const {
    uint32_t* to[4];
    for (size_t c = 0; c < 4; ++c) to[c] = (*out)[c].Room(n, memory_);
    size_t kept[4] = {};
    if constexpr (std::is_same_v<Real, double>) {
      const seed_kernels::SplitBox box = {
          {static_cast<double>(children[0].rect.i0), static_cast<double>(children[1].rect.i0)},
          {static_cast<double>(children[0].rect.i1), static_cast<double>(children[1].rect.i1)},
          {static_cast<double>(children[0].rect.r0), static_cast<double>(children[2].rect.r0)},
          {static_cast<double>(children[0].rect.r1), static_cast<double>(children[2].rect.r1)},
          {children[0].limit, children[1].limit, children[2].limit, children[3].limit}};
      seed_kernels::SplitSeeds(seeds_.x.data(), seeds_.y.data(), list, n, box, to, kept);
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

  // What bounds the work where seeds crowd.  A seed that the rule puts
  // strictly behind one other seed at every pixel of a node is nearest
  // nowhere in it, and is dropped before the node is split or its pixels are
  // tried.  The other seed is the one nearest the node's centre.  Exact
  // copies of a place keep only their latest, which wins their ties.
  //
  // One test per seed and node settles it for all the node's pixels: the
  // difference of two squared distances is affine in the pixel coordinates
  // and the rule's rounding slack is convex there, so the four corners
  // decide for the whole rectangle; and the difference is formed so that it
  // stays accurate for seeds a few units in the last place apart, with the
  // error bound and the slack of seed_margins.h.  So a crowd of seeds much
  // closer together than the node is wide (near-duplicates, a dense cluster
  // seen from a distance) is compared once per node, as a group, and only
  // those that face the node closely enough to be nearest to one of its
  // pixels reach its children: the cost per pixel follows the seeds that
  // can win there, not the seeds that lie near it.  A node with one seed left
  // is filled at once.
  size_t Prune(uint32_t* list, size_t n, const Rect& r, bool whole) const {
    // The nearest to the centre: its distance first, then among those within
    // the margin of it, the difference itself, which orders even seeds a few
    // units in the last place apart.  Twice the centre's coordinates are
    // whole numbers.
    const Real centreX = Real(r.i0 + r.i1), centreY = Real(r.r0 + r.r1);
    const Real halfX = centreX * Real(0.5), halfY = centreY * Real(0.5);
    auto toCentre = [&](uint32_t k) {
      const Real dx = halfX - Real(seeds_.x[k]), dy = halfY - Real(seeds_.y[k]);
      return dx * dx + dy * dy;
    };
    Real nearest = Infinity<Real>();
    for (size_t j = 0; j < n; ++j) nearest = std::min(nearest, toCentre(list[j]));
    const Real within = Beyond(nearest);
    uint32_t a = kNone;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t b = list[j];
      if (toCentre(b) > within) continue;
      if (a == kNone) {
        a = b;
        continue;
      }
      const double xa = seeds_.x[a], ya = seeds_.y[a], xb = seeds_.x[b], yb = seeds_.y[b];
      if (xa == xb && ya == yb) {
        if (seeds_.index[b] > seeds_.index[a]) a = b;
        continue;
      }
      const Real behind = (Real(xa) - Real(xb)) * ((centreX - Real(xa)) - Real(xb)) +
                          (Real(ya) - Real(yb)) * ((centreY - Real(ya)) - Real(yb));
      if (behind < Real(0)) a = b;
    }

    const Real xa = Real(seeds_.x[a]), ya = Real(seeds_.y[a]);
    const Real left = Real(2 * r.i0) - xa, right = Real(2 * r.i1) - xa;
    const Real top = Real(2 * r.r0) - ya, bottom = Real(2 * r.r1) - ya;
    const Real spanX = Real(2 * std::max(std::abs(r.i0), std::abs(r.i1))) + Abs(xa);
    const Real spanY = Real(2 * std::max(std::abs(r.r0), std::abs(r.r1))) + Abs(ya);
    const Real farA = MaxDistance2<Real>(seeds_.x[a], seeds_.y[a], r);
    const Real error = Real(Margin<Real>::kError), rule = Real(Margin<Real>::kRule);
    const Real absolute = Real(Margin<Real>::kAbsolute);
    size_t kept = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t b = list[j];
      if (b == a) continue;
      // A seed inside the rectangle is nearest to its own place there.
      if (Inside(seeds_.x[b], seeds_.y[b], r)) {
        if (whole) return n;
        list[kept++] = b;
        continue;
      }
      const Real xb = Real(seeds_.x[b]), yb = Real(seeds_.y[b]);
      const Real ex = xa - xb, ey = ya - yb;
      if (ex == Real(0) && ey == Real(0)) {
        if (seeds_.index[b] < seeds_.index[a]) continue;
        if (whole) return n;
        list[kept++] = b;
        continue;
      }
      // d_b - d_a at the corner where it is smallest: the corners are every
      // pairing of two columns with two rows.
      const Real low = std::min(ex * (left - xb), ex * (right - xb)) + std::min(ey * (top - yb), ey * (bottom - yb));
      const Real bound = error * (Abs(ex) * (spanX + Abs(xb)) + Abs(ey) * (spanY + Abs(yb))) + absolute +
                         rule * (farA + MaxDistance2<Real>(seeds_.x[b], seeds_.y[b], r));
      if (!(low > bound)) {
        if (whole) return n;
        list[kept++] = b;
      }
    }
    list[kept++] = a;
    return kept;
  }

  void FillRect(const Rect& r, int32_t label) {
    for (int64_t row = r.r0; row <= r.r1 && !((row & 63) == 0 && Stopped()); ++row) {
      int32_t* out = LabelsAt(row, r.i0);
      std::fill(out, out + (r.i1 - r.i0 + 1), label);
    }
  }

  // Pixel by pixel, four columns at a time: the nearest and second nearest
  // candidate of each pixel; far enough apart, the nearest wins.
  void Tile(const uint32_t* list, size_t n, const Rect& r) {
    if (tileX_.size() < n) {
      tileX_.resize(n, Real(0)), tileY_.resize(n, Real(0)), tileQ_.resize(n, Real(0)), tileLabel_.resize(n);
    }
    for (size_t j = 0; j < n; ++j) {
      tileX_[j] = Real(seeds_.x[list[j]]), tileY_[j] = Real(seeds_.y[list[j]]), tileLabel_[j] = seeds_.label[list[j]];
    }
    if constexpr (std::is_same_v<Real, double>) {
      if (kernels_.blocks && r.i1 - r.i0 < 4 && r.r1 - r.r0 < 4) return Block(list, n, r);
    }
    for (int64_t row = r.r0; row <= r.r1; ++row) {
      for (size_t j = 0; j < n; ++j) {
        const Real dy = Real(row) - tileY_[j];
        tileQ_[j] = dy * dy;
      }
      for (int64_t i0 = r.i0; i0 <= r.i1; i0 += kLanes) {
        Real best[kLanes], second[kLanes], arg[kLanes];
        NearestTwoRow(tileX_.data(), tileQ_.data(), n, Real(i0), best, second, arg);
        Decide(list, n, row, i0, std::min<int64_t>(kLanes, r.i1 - i0 + 1), best, second, arg);
      }
    }
  }

  // A tile of at most 4 x 4 pixels in one kernel call.
  void Block(const uint32_t* list, size_t n, const Rect& r) {
    double best[16], second[16], arg[16];
    seed_kernels::NearestTwoBlock(tileX_.data(), tileY_.data(), n, static_cast<double>(r.i0), static_cast<double>(r.r0),
                                  best, second, arg);
    for (int64_t row = r.r0; row <= r.r1; ++row) {
      const int at = 4 * static_cast<int>(row - r.r0);
      if (r.i1 - r.i0 == 3 &&
          seed_kernels::LabelFourClear(best + at, second + at, arg + at, tileLabel_.data(), LabelsAt(row, r.i0))) {
        continue;
      }
      Decide(list, n, row, r.i0, r.i1 - r.i0 + 1, best + at, second + at, arg + at);
    }
  }

  // Labels a run of pixels of one row from the two nearest distances of each.
  void Decide(const uint32_t* list, size_t n, int64_t row, int64_t column0, int64_t count, const Real* best,
              const Real* second, const Real* arg) {
    int32_t* out = LabelsAt(row, column0);
    for (int l = 0; l < count; ++l) {
      out[l] = second[l] > Beyond(best[l]) ? tileLabel_[ArgIndex(arg[l])] : Settle(list, n, column0 + l, row, best[l]);
    }
  }

  // The rule itself, among the candidates within the margin of the nearest.
  int32_t Settle(const uint32_t* list, size_t n, int64_t column, int64_t row, Real best) const {
    const Real limit = Beyond(best);
    Extended nearest(0);
    uint32_t index = 0;
    int32_t label = 0;
    bool any = false;
    for (size_t j = 0; j < n; ++j) {
      const double x = seeds_.x[list[j]], y = seeds_.y[list[j]];
      if (Distance2<Real>(column, row, x, y) > limit) continue;
      const Extended d = SeedDistance(column, row, x, y);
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
  static constexpr size_t kCrowded = 64;   // seeds in a node worth looking for copies
  static constexpr size_t kShortList = 8;  // a list only asked for one seed taking all

  std::pmr::memory_resource* memory_;
  const seed_kernels::Choice kernels_;
  Seeds seeds_;
  const std::atomic<bool>* stop_;
  int32_t* labels_;
  int64_t col0_, row0_;  // map coordinates of the tile's first pixel
  int64_t width_, height_;
  int shiftX_, shiftY_;  // log2 of the tile's width and height
  std::pmr::vector<Grid> levels_;
  std::pmr::vector<std::pmr::vector<Real>> pyramid_;
  std::pmr::vector<std::array<List, 4>> lists_;
  std::pmr::vector<Real> tileX_, tileY_, tileQ_;
  std::pmr::vector<int32_t> tileLabel_;
};

void FillAll(int32_t* labels, const MapTile& tile, int32_t label) {
  std::fill(labels, labels + int64_t{tile.width} * tile.height, label);
}

bool IsFinite(const VoronoiPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Seeds with a coordinate that is not a number have a distance that compares
// smaller to nothing: as the first candidate (the last seed) such a seed keeps
// every pixel, anywhere else it never wins.  Infinite coordinates give an
// infinite distance: such seeds lose to any finite one and tie among
// themselves, where the last seed wins.
void Fill(const VoronoiPoint* seeds, size_t count, int32_t* labels, const MapTile& tile,
          const std::atomic<bool>* stop) {
  const VoronoiPoint& last = seeds[count - 1];
  if (std::isnan(last.x) || std::isnan(last.y)) return FillAll(labels, tile, last.label);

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
  if (finite.empty()) return FillAll(labels, tile, last.label);

  // Below 1e150 no square or sum of squares can overflow a double (pixel
  // coordinates are below 2^31).
  if (largest < 1e150) {
    Filler<double>(seeds, finite, labels, tile, &memory, stop).Run();
  } else {
    Filler<Extended>(seeds, finite, labels, tile, &memory, stop).Run();
  }
}

}  // namespace

Status FillNearestSeedTile(const VoronoiPoint* seeds, size_t count, int32_t* labels, const MapTile& tile,
                           const std::atomic<bool>* stop) {
  if (count == 0) return Status::Failure("no Voronoi point.");
  if (tile.width <= 0 || tile.height <= 0 || tile.col0 < 0 || tile.row0 < 0 ||
      int64_t{tile.col0} + tile.width > int64_t{INT32_MAX} + 1 ||
      int64_t{tile.row0} + tile.height > int64_t{INT32_MAX} + 1) {
    return Status::Failure("bad map size.");
  }
  try {
    Fill(seeds, count, labels, tile, stop);
  } catch (const std::bad_alloc&) {
    return Status::Failure("image memory allocation error.", StatusKind::kMemory);
  }
  return Status();
}

Status FillNearestSeed(const VoronoiPoint* seeds, size_t count, int32_t* labels, int32_t width, int32_t height) {
  return FillNearestSeedTile(seeds, count, labels, MapTile{0, 0, width, height});
}

}  // namespace qs
