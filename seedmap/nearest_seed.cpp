#include "nearest_seed.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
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
Real MinDistance2(double x, double y, const Rect& r) {
  Real dx = std::max({static_cast<Real>(r.i0) - x, x - static_cast<Real>(r.i1), Real(0)});
  Real dy = std::max({static_cast<Real>(r.r0) - y, y - static_cast<Real>(r.r1), Real(0)});
  return dx * dx + dy * dy;
}

template <class Real>
Real MaxDistance2(double x, double y, const Rect& r) {
  Real dx = std::max(x - static_cast<Real>(r.i0), static_cast<Real>(r.i1) - x);
  Real dy = std::max(y - static_cast<Real>(r.r0), static_cast<Real>(r.r1) - y);
  return dx * dx + dy * dy;
}

// Seeds in structure-of-arrays form; index is the position in the seed list,
// which breaks ties.
struct Candidates {
  std::vector<double> x, y;
  std::vector<int32_t> label;
  std::vector<uint32_t> index;
  size_t size = 0;

  void Reserve(size_t n) {
    if (x.size() >= n) return;
    x.resize(n);
    y.resize(n);
    label.resize(n);
    index.resize(n);
  }
  void Add(double px, double py, int32_t l, uint32_t k) {
    x.push_back(px);
    y.push_back(py);
    label.push_back(l);
    index.push_back(k);
    size = x.size();
  }
};

struct Grid {
  int64_t width, height;
};

template <class Real>
class Filler {
 public:
  Filler(const Candidates& seeds, int32_t* labels, int32_t width, int32_t height)
      : seeds_(seeds), labels_(labels), width_(width), height_(height) {
    // Tiles of 16 pixels, kept flat for maps of one to three rows or columns.
    tileW_ = height >= 3 ? 4 : (height == 2 ? 8 : 16);
    tileH_ = width >= 3 ? 4 : (width == 2 ? 8 : 16);
    if (width < 3 && height < 3) tileW_ = tileH_ = 4;
    levels_.push_back({(width + tileW_ - 1) / tileW_, (height + tileH_ - 1) / tileH_});
    while (levels_.back().width > 1 || levels_.back().height > 1) {
      levels_.push_back({(levels_.back().width + 1) / 2, (levels_.back().height + 1) / 2});
    }
    lists_.resize(levels_.size());
  }

  void Run() {
    BuildPyramid();
    int top = static_cast<int>(levels_.size()) - 1;
    Node(top, 0, 0, seeds_);
  }

 private:
  Rect NodeRect(int level, int64_t nx, int64_t ny) const {
    int64_t spanX = int64_t{tileW_} << level, spanY = int64_t{tileH_} << level;
    return {nx * spanX, std::min<int64_t>(width_, (nx + 1) * spanX) - 1, ny * spanY,
            std::min<int64_t>(height_, (ny + 1) * spanY) - 1};
  }

  // Bound of every tile: one seed's farthest distance to it.  Each seed
  // offers itself to the tile of its nearest pixel; two raster passes then
  // hand the best seed on to the neighbours, so every tile gets one.
  void BuildPyramid() {
    const Grid tiles = levels_[0];
    std::vector<Real> bound(static_cast<size_t>(tiles.width * tiles.height), std::numeric_limits<Real>::infinity());
    std::vector<uint32_t> witness(bound.size(), kNone);
    auto offer = [&](uint32_t k, int64_t tx, int64_t ty) {
      size_t t = static_cast<size_t>(ty * tiles.width + tx);
      Real d = MaxDistance2<Real>(seeds_.x[k], seeds_.y[k], NodeRect(0, tx, ty));
      if (d < bound[t]) {
        bound[t] = d;
        witness[t] = k;
      }
    };
    for (uint32_t k = 0; k < seeds_.size; ++k) {
      int64_t column = NearestPixel(seeds_.x[k], width_), row = NearestPixel(seeds_.y[k], height_);
      offer(k, column / tileW_, row / tileH_);
    }
    auto pass = [&](int64_t tx, int64_t ty, int step) {
      const int64_t from[4][2] = {{tx - step, ty}, {tx - step, ty - step}, {tx, ty - step}, {tx + step, ty - step}};
      for (const auto& f : from) {
        if (f[0] < 0 || f[0] >= tiles.width || f[1] < 0 || f[1] >= tiles.height) continue;
        uint32_t k = witness[static_cast<size_t>(f[1] * tiles.width + f[0])];
        if (k != kNone) offer(k, tx, ty);
      }
    };
    for (int64_t ty = 0; ty < tiles.height; ++ty)
      for (int64_t tx = 0; tx < tiles.width; ++tx) pass(tx, ty, 1);
    for (int64_t ty = tiles.height - 1; ty >= 0; --ty)
      for (int64_t tx = tiles.width - 1; tx >= 0; --tx) pass(tx, ty, -1);
    witness = {};

    pyramid_.resize(levels_.size());
    pyramid_[0] = std::move(bound);
    for (size_t level = 1; level < levels_.size(); ++level) {
      const Grid below = levels_[level - 1], here = levels_[level];
      std::vector<Real>& up = pyramid_[level];
      up.assign(static_cast<size_t>(here.width * here.height), 0);
      for (int64_t y = 0; y < below.height; ++y) {
        for (int64_t x = 0; x < below.width; ++x) {
          Real& top = up[static_cast<size_t>((y / 2) * here.width + x / 2)];
          top = std::max(top, pyramid_[level - 1][static_cast<size_t>(y * below.width + x)]);
        }
      }
    }
  }

  static int64_t NearestPixel(double v, int32_t size) {
    double clamped = std::min(std::max(v, 0.0), static_cast<double>(size - 1));
    return static_cast<int64_t>(clamped + 0.5);
  }

  void Node(int level, int64_t nx, int64_t ny, const Candidates& parent) {
    const Rect rect = NodeRect(level, nx, ny);
    Candidates& c = lists_[static_cast<size_t>(level)];
    Keep(parent, rect, pyramid_[static_cast<size_t>(level)][static_cast<size_t>(ny * levels_[level].width + nx)], c);
    // The seed behind the bound of any tile inside stays, so c is never empty.
    if (c.size == 1) return FillRect(rect, c.label[0]);
    if (c.size <= kDominanceTest) {
      size_t s = Dominant(c, rect);
      if (s != kNone) return FillRect(rect, c.label[s]);
    }
    if (level == 0) return Tile(c, rect);
    const Grid below = levels_[level - 1];
    for (int64_t cy = 2 * ny; cy < std::min(2 * ny + 2, below.height); ++cy)
      for (int64_t cx = 2 * nx; cx < std::min(2 * nx + 2, below.width); ++cx) Node(level - 1, cx, cy, c);
  }

  // The candidates of from that may be nearest somewhere in rect, given that
  // every pixel there has a seed within squared distance bound.
  static void Keep(const Candidates& from, const Rect& rect, Real bound, Candidates& to) {
    to.Reserve(from.size);
    const Real limit = Beyond(bound);
    size_t m = 0;
    for (size_t k = 0; k < from.size; ++k) {
      to.x[m] = from.x[k];
      to.y[m] = from.y[k];
      to.label[m] = from.label[k];
      to.index[m] = from.index[k];
      m += MinDistance2<Real>(from.x[k], from.y[k], rect) <= limit;
    }
    to.size = m;
  }

  // The candidate nearer than every other at the four corners, or kNone.
  static size_t Dominant(const Candidates& c, const Rect& r) {
    const int64_t corners[4][2] = {{r.i0, r.r0}, {r.i1, r.r0}, {r.i0, r.r1}, {r.i1, r.r1}};
    const double ci = 0.5 * static_cast<double>(r.i0 + r.i1), cr = 0.5 * static_cast<double>(r.r0 + r.r1);
    size_t s = 0;
    Real nearest = std::numeric_limits<Real>::infinity();
    for (size_t k = 0; k < c.size; ++k) {
      Real dx = static_cast<Real>(ci) - c.x[k], dy = static_cast<Real>(cr) - c.y[k];
      Real d = dx * dx + dy * dy;
      if (d < nearest) nearest = d, s = k;
    }
    Real limit[4];
    for (int q = 0; q < 4; ++q) limit[q] = Beyond(Distance2<Real>(corners[q][0], corners[q][1], c.x[s], c.y[s]));
    for (size_t k = 0; k < c.size; ++k) {
      if (k == s) continue;
      for (int q = 0; q < 4; ++q) {
        if (!(Distance2<Real>(corners[q][0], corners[q][1], c.x[k], c.y[k]) > limit[q])) return kNone;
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
  void Tile(const Candidates& c, const Rect& r) {
    rowTerm_.resize(std::max(rowTerm_.size(), c.size));
    Real* q = rowTerm_.data();
    for (int64_t row = r.r0; row <= r.r1; ++row) {
      for (size_t k = 0; k < c.size; ++k) {
        Real dy = static_cast<Real>(row) - c.y[k];
        q[k] = dy * dy;
      }
      int32_t* out = labels_ + row * width_;
      for (int64_t i0 = r.i0; i0 <= r.i1; i0 += kLanes) {
        Real best[kLanes], second[kLanes];
        uint32_t arg[kLanes] = {};
        for (int l = 0; l < kLanes; ++l) best[l] = second[l] = std::numeric_limits<Real>::infinity();
        for (size_t k = 0; k < c.size; ++k) {
          for (int l = 0; l < kLanes; ++l) {
            Real dx = static_cast<Real>(i0 + l) - c.x[k];
            Real d = dx * dx + q[k];
            bool nearer = d < best[l];
            second[l] = nearer ? best[l] : std::min(second[l], d);
            best[l] = nearer ? d : best[l];
            arg[l] = nearer ? static_cast<uint32_t>(k) : arg[l];
          }
        }
        int64_t lanes = std::min<int64_t>(kLanes, r.i1 - i0 + 1);
        for (int l = 0; l < lanes; ++l) {
          out[i0 + l] = second[l] > Beyond(best[l]) ? c.label[arg[l]] : Settle(c, i0 + l, row, best[l]);
        }
      }
    }
  }

  // The rule itself, among the candidates within the margin of the nearest.
  static int32_t Settle(const Candidates& c, int64_t column, int64_t row, Real best) {
    const Real limit = Beyond(best);
    long double nearest = 0;
    uint32_t index = 0;
    int32_t label = 0;
    bool any = false;
    for (size_t k = 0; k < c.size; ++k) {
      if (Distance2<Real>(column, row, c.x[k], c.y[k]) > limit) continue;
      long double d = SeedDistance(column, row, c.x[k], c.y[k]);
      if (!any || d < nearest || (d == nearest && c.index[k] > index)) {
        any = true;
        nearest = d;
        index = c.index[k];
        label = c.label[k];
      }
    }
    return label;
  }

  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  static constexpr size_t kDominanceTest = 8;
  static constexpr int kLanes = 4;

  const Candidates& seeds_;
  int32_t* labels_;
  int64_t width_, height_;
  int tileW_, tileH_;
  std::vector<Grid> levels_;
  std::vector<std::vector<Real>> pyramid_;
  std::vector<Candidates> lists_;
  std::vector<Real> rowTerm_;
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

  Candidates finite;
  double largest = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!IsFinite(seeds[k])) continue;
    finite.Add(seeds[k].x, seeds[k].y, seeds[k].label, static_cast<uint32_t>(k));
    largest = std::max({largest, std::fabs(seeds[k].x), std::fabs(seeds[k].y)});
  }
  if (finite.size == 0) return FillAll(labels, width, height, last.label);

  // Below 1e150 no square or sum of squares can overflow a double.
  if (largest < 1e150) {
    Filler<double>(finite, labels, width, height).Run();
  } else {
    Filler<long double>(finite, labels, width, height).Run();
  }
}
