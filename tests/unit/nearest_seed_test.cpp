// The fast fill against the plain rule: every seed tried for every pixel,
// from the last down, a strictly smaller long double distance replacing.
#include "nearest_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "seed_rule_reference.h"

using namespace qs;

namespace {

std::vector<int32_t> FastFill(const std::vector<VoronoiPoint>& seeds, int32_t width, int32_t height) {
  std::vector<int32_t> labels(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
  EXPECT_TRUE(FillNearestSeed(seeds.data(), seeds.size(), labels.data(), width, height).ok());
  return labels;
}

void ExpectSameAsRule(const std::vector<VoronoiPoint>& seeds, int32_t width, int32_t height) {
  std::vector<int32_t> want = BruteFill(seeds, width, height), got = FastFill(seeds, width, height);
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(want[k], got[k]) << "pixel " << k % static_cast<size_t>(width) << "," << k / static_cast<size_t>(width)
                               << " of " << width << "x" << height << " with " << seeds.size() << " seeds";
  }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NearestSeed, SmallCases) {
  struct Case {
    const char* name;
    int32_t width, height;
    std::vector<VoronoiPoint> seeds;
    std::vector<int32_t> labels;
  };
  const Case cases[] = {
      {"tie goes to the later seed", 3, 1, {{0, 0, 1}, {2, 0, 2}}, {1, 2, 2}},
      {"extended precision decides", 3, 1, {{1.7, 0, 1}, {0.3, 0, 2}}, {2, 1, 1}},
      {"single seed", 2, 2, {{-50, 70, 4}}, {4, 4, 4, 4}},
      {"same position, later wins", 3, 1, {{1, 0, 5}, {9, 0, 6}, {1, 0, 7}}, {7, 7, 7}},
      {"far seed owns its side", 4, 1, {{1e6, 0, 1}, {-1e9, 0, 2}}, {1, 1, 1, 1}},
      {"last seed not a number keeps all", 2, 1, {{0, 0, 1}, {kNaN, 0, 2}}, {2, 2}},
      {"other not-a-number never wins", 2, 1, {{kNaN, 0, 1}, {5, 5, 2}}, {2, 2}},
      {"infinite loses to finite", 2, 1, {{-kInf, 0, 1}, {1e300, -1e300, 2}, {kInf, 0, 3}}, {2, 2}},
      {"all infinite: the last wins", 2, 1, {{kInf, 0, 1}, {0, -kInf, 2}}, {2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FastFill(c.seeds, c.width, c.height), c.labels) << c.name;
    EXPECT_EQ(BruteFill(c.seeds, c.width, c.height), c.labels) << c.name;
  }
}

// Seed sets made for ties and near ties.
std::vector<VoronoiPoint> Seeds(std::mt19937_64& rng, int kind, int n, int32_t width, int32_t height) {
  std::uniform_real_distribution<double> ux(-2, width + 1), uy(-2, height + 1);
  std::uniform_int_distribution<int> ix(-1, width), iy(-1, height), label(0, 50);
  std::vector<VoronoiPoint> seeds;
  for (int k = 0; k < n; ++k) {
    VoronoiPoint p{ux(rng), uy(rng), label(rng)};
    switch (kind) {
      case 0:  // integer grid points: many exact ties
        p.x = ix(rng), p.y = iy(rng);
        break;
      case 1:  // half-integers and points a rounding error off them
        p.x = ix(rng) * 0.5, p.y = iy(rng) * 0.5;
        if (rng() % 2) p.x = std::nextafter(p.x, rng() % 2 ? kInf : -kInf);
        if (rng() % 3 == 0) p.y = std::nextafter(p.y, rng() % 2 ? kInf : -kInf);
        break;
      case 2:  // duplicates of earlier seeds, exact or one step away
        if (!seeds.empty() && rng() % 2) {
          p = seeds[rng() % seeds.size()];
          p.label = label(rng);
          if (rng() % 2) p.x = std::nextafter(p.x, kInf);
        }
        break;
      case 3:  // tenths, as people write them
        p.x = std::round(p.x * 10) / 10, p.y = std::round(p.y * 10) / 10;
        break;
      case 4:  // seeds far outside, some of them symmetric about the map
        p.x = (rng() % 2 ? 1 : -1) * std::ldexp(1.0, static_cast<int>(rng() % 40));
        p.y = rng() % 2 ? p.x : iy(rng);
        break;
    }
    seeds.push_back(p);
  }
  return seeds;
}

TEST(NearestSeed, RandomAgainstRule) {
  std::mt19937_64 rng(12345);
  const int32_t sizes[][2] = {{1, 1}, {1, 37}, {29, 1}, {2, 19}, {17, 2}, {16, 16}, {33, 21}, {64, 48}};
  for (int kind = 0; kind < 6; ++kind) {
    for (const auto& size : sizes) {
      for (int n : {1, 2, 3, 7, 40, 300}) {
        std::vector<VoronoiPoint> seeds = Seeds(rng, kind % 5, n, size[0], size[1]);
        if (kind == 5) {  // one huge seed among ordinary ones: the long double bounds
          seeds[rng() % seeds.size()].x = rng() % 2 ? 3e200 : -1e300;
        }
        ExpectSameAsRule(seeds, size[0], size[1]);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(NearestSeed, DeeperTreesAgainstRule) {
  std::mt19937_64 rng(99);
  // Uniform tenths over a larger map, then a tight cluster with a few seeds
  // far off, where the lists stay long down the tree.
  ExpectSameAsRule(Seeds(rng, 3, 700, 211, 150), 211, 150);
  std::vector<VoronoiPoint> cluster;
  std::uniform_real_distribution<double> near(60, 63), far(-5000, 5000);
  for (int k = 0; k < 400; ++k) cluster.push_back({near(rng), near(rng), k % 40});
  for (int k = 0; k < 5; ++k) cluster.push_back({far(rng), far(rng), 100 + k});
  ExpectSameAsRule(cluster, 160, 130);
}

TEST(NearestSeed, ManyCopiesOfFewPlaces) {
  // Enough copies in one place for the fill to keep only the latest of each.
  std::mt19937_64 rng(3);
  const VoronoiPoint places[] = {{5, 5, 0}, {5.5, 5, 0}, {-0.0, 9, 0}, {0.0, 9, 0}, {12, std::nextafter(3.0, 4.0), 0}};
  std::vector<VoronoiPoint> seeds;
  for (int k = 0; k < 500; ++k) {
    VoronoiPoint p = places[rng() % std::size(places)];
    p.label = static_cast<int32_t>(rng() % 1000);
    seeds.push_back(p);
  }
  seeds.push_back({12, 3, 1001});
  ExpectSameAsRule(seeds, 17, 13);
}

TEST(NearestSeed, HugeCoordinatesTieAsTheRuleRounds) {
  // At 1e200 a pixel step is far below one unit in the last place: every
  // pixel sees the same distances, with the ties that rounding makes.
  std::vector<VoronoiPoint> seeds = {{1e200, 0, 1}, {0, 1e200, 2}, {-1e200, 5, 3}, {1e200, 1e-300, 4}};
  ExpectSameAsRule(seeds, 9, 7);
  seeds.push_back({1.5, 2.5, 5});
  ExpectSameAsRule(seeds, 9, 7);
}

// A crowd of seeds around the pixel (cx, cy), at whole multiples of step
// (a power of two, so every coordinate and every difference from a pixel is
// exact), each offset joined by its mirror images about the centre's row,
// column and diagonal: the pixels on those lines are equally near to the
// images to the last bit, and the latest image wins.  Some seeds come again
// with only their label changed, before or after the first.
std::vector<VoronoiPoint> Crowd(std::mt19937_64& rng, double cx, double cy, double step, int reach, int places) {
  std::uniform_int_distribution<int> offset(-reach, reach), label(0, 60);
  std::vector<VoronoiPoint> seeds;
  for (int k = 0; k < places; ++k) {
    const int a = offset(rng), b = offset(rng);
    const int images[4][2] = {{a, b}, {a, -b}, {-a, b}, {b, a}};
    for (const auto& m : images) seeds.push_back({cx + m[0] * step, cy + m[1] * step, label(rng)});
  }
  std::shuffle(seeds.begin(), seeds.end(), rng);
  const size_t copies = seeds.size() / 3;
  for (size_t k = 0; k < copies; ++k) {
    VoronoiPoint p = seeds[rng() % seeds.size()];
    p.label = label(rng);
    seeds.insert(seeds.begin() + static_cast<std::ptrdiff_t>(rng() % (seeds.size() + 1)), p);
  }
  return seeds;
}

TEST(NearestSeed, CrowdsMeetTheTieRule) {
  std::mt19937_64 rng(77);
  const int32_t width = 48, height = 40;
  const struct {
    const char* name;
    double cx, cy, step;
    int reach, places;
  } crowds[] = {
      {"a few units in the last place, inside", 1024 + 20, 17, 0x1p-40, 6, 60},
      {"a few units in the last place, far off", 1024 + 20, -300, 0x1p-40, 6, 60},
      {"within 1e-7, inside", 30, 25, 0x1p-24, 20, 80},
      {"within 1e-7, off the side", -90, 21, 0x1p-24, 20, 80},
      {"many to a pixel", 24, 20, 0.125, 24, 150},
      {"a dense cluster seen from afar", 200, 33, 0.25, 12, 120},
      // Few enough that the copies are not sorted out before the fill.
      {"small, units in the last place, inside", 1024 + 20, 17, 0x1p-40, 3, 10},
      {"small, units in the last place, far off", 1024 + 20, -300, 0x1p-40, 3, 10},
      {"small, within 1e-7, off the side", -90, 21, 0x1p-24, 5, 10},
  };
  for (const auto& c : crowds) {
    SCOPED_TRACE(c.name);
    std::vector<VoronoiPoint> seeds = Crowd(rng, c.cx, c.cy, c.step, c.reach, c.places);
    ExpectSameAsRule(seeds, width, height);
    // With its mirror image about column 23 (some seeds further out than
    // the crowd) that column ties between the two crowds.
    std::vector<VoronoiPoint> both = seeds;
    for (const VoronoiPoint& p : seeds) both.push_back({46 - p.x, p.y, p.label + 100});
    std::shuffle(both.begin(), both.end(), rng);
    ExpectSameAsRule(both, width, height);
    if (HasFatalFailure()) return;
  }
}

// Seeds far above the map and a little apart sideways: the exact distances
// differ by less than the rule's rounding of the large square, so the rule
// ties (the later seed wins) where exact arithmetic would not.
TEST(NearestSeed, TiesThatOnlyRoundingMakes) {
  for (const double far : {-1e6, -3e7, 5e8}) {
    for (const double apart : {0x1p-40, 0x1p-30, 0x1p-20, 1e-7}) {
      SCOPED_TRACE(testing::Message() << "far " << far << ", apart " << apart);
      ExpectSameAsRule({{0, far, 1}, {-apart, far, 2}}, 16, 8);
      ExpectSameAsRule({{-apart, far, 1}, {0, far, 2}}, 16, 8);
      ExpectSameAsRule({{3, far, 1}, {3 + apart, far, 2}, {3 - apart, far, 3}, {3, far + apart, 4}}, 37, 5);
      if (HasFatalFailure()) return;
    }
  }
}

// The labels of a tile by the rule itself, at map coordinates.
std::vector<int32_t> TileByRule(const std::vector<VoronoiPoint>& seeds, const MapTile& tile) {
  std::vector<int32_t> labels(static_cast<size_t>(tile.width) * static_cast<size_t>(tile.height));
  for (int32_t r = 0; r < tile.height; ++r) {
    for (int32_t i = 0; i < tile.width; ++i) {
      const int64_t column = int64_t{tile.col0} + i, row = int64_t{tile.row0} + r;
      size_t best = seeds.size() - 1;
      Extended d = SeedDistance(column, row, seeds[best].x, seeds[best].y);
      for (size_t k = seeds.size() - 1; k-- > 0;) {
        const Extended e = SeedDistance(column, row, seeds[k].x, seeds[k].y);
        if (e < d) best = k, d = e;
      }
      labels[static_cast<size_t>(r) * static_cast<size_t>(tile.width) + static_cast<size_t>(i)] = seeds[best].label;
    }
  }
  return labels;
}

std::vector<int32_t> FastTile(const std::vector<VoronoiPoint>& seeds, const MapTile& tile) {
  std::vector<int32_t> labels(static_cast<size_t>(tile.width) * static_cast<size_t>(tile.height), -1);
  EXPECT_TRUE(FillNearestSeedTile(seeds.data(), seeds.size(), labels.data(), tile).ok());
  return labels;
}

std::vector<int32_t> Slice(const std::vector<int32_t>& map, int32_t mapWidth, const MapTile& tile) {
  std::vector<int32_t> out;
  for (int32_t r = 0; r < tile.height; ++r) {
    const auto row = map.begin() + (int64_t{tile.row0} + r) * mapWidth + tile.col0;
    out.insert(out.end(), row, row + tile.width);
  }
  return out;
}

// Tiles of every shape, anywhere in the map, cut the whole map's fill
// exactly: the tile's own quadtree and blocks start at its origin, so ties
// and near ties fall on other paths than in the whole fill.
TEST(NearestSeedTile, EqualsSliceOfWholeMap) {
  std::mt19937_64 rng(2024);
  const int32_t width = 70, height = 45;
  for (int kind = 0; kind < 6; ++kind) {
    for (int n : {1, 5, 60, 400}) {
      std::vector<VoronoiPoint> seeds = Seeds(rng, kind % 5, n, width, height);
      if (kind == 5) seeds[rng() % seeds.size()].y = rng() % 2 ? 2e250 : -1e300;  // the Extended bounds
      const std::vector<int32_t> whole = FastFill(seeds, width, height);
      for (int t = 0; t < 12; ++t) {
        MapTile tile{};
        tile.col0 = static_cast<int32_t>(rng() % width);
        tile.row0 = static_cast<int32_t>(rng() % height);
        tile.width = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(width - tile.col0));
        tile.height = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(height - tile.row0));
        ASSERT_EQ(FastTile(seeds, tile), Slice(whole, width, tile))
            << "kind " << kind << ", " << n << " seeds, tile " << tile.width << "x" << tile.height << " at "
            << tile.col0 << "," << tile.row0;
      }
    }
  }
}

TEST(NearestSeedTile, FarFromTheOriginAsTheRuleSays) {
  // Near the largest column, pixel coordinates carry 31 bits: seeds half a
  // pixel apart and one rounding step off make ties at those coordinates.
  std::mt19937_64 rng(5);
  const int32_t col0 = INT32_MAX - 40, row0 = 1 << 30;
  std::vector<VoronoiPoint> seeds;
  for (int k = 0; k < 200; ++k) {
    double x = col0 + static_cast<double>(rng() % 90) * 0.5 - 2, y = row0 + static_cast<double>(rng() % 60) * 0.5;
    if (rng() % 3 == 0) x = std::nextafter(x, rng() % 2 ? kInf : -kInf);
    seeds.push_back({x, y, static_cast<int32_t>(rng() % 30)});
  }
  const MapTile tile{col0, row0, 41, 33};
  EXPECT_EQ(FastTile(seeds, tile), TileByRule(seeds, tile));
}

TEST(NearestSeedTile, RefusesWhatIsNoTile) {
  const std::vector<VoronoiPoint> seeds = {{0, 0, 1}};
  int32_t label = 0;
  const struct {
    MapTile tile;
    const char* message;
  } cases[] = {
      {{0, 0, 0, 1}, "bad map size."},
      {{0, 0, 1, -1}, "bad map size."},
      {{-1, 0, 1, 1}, "bad map size."},
      {{INT32_MAX, 0, 2, 1}, "bad map size."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillNearestSeedTile(seeds.data(), seeds.size(), &label, c.tile).message(), c.message);
  }
  EXPECT_EQ(FillNearestSeedTile(seeds.data(), 0, &label, {0, 0, 1, 1}).message(), "no Voronoi point.");
  EXPECT_TRUE(FillNearestSeedTile(seeds.data(), 1, &label, {INT32_MAX, INT32_MAX, 1, 1}).ok());
  EXPECT_EQ(label, 1);
}

}  // namespace
