// The fast fill against the plain rule: every seed tried for every pixel,
// from the last down, a strictly smaller long double distance replacing.
#include "nearest_seed.h"
#include "seed_rule_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<int32_t> FastFill(const std::vector<VoronoiPoint>& seeds, int32_t width, int32_t height) {
  std::vector<int32_t> labels(static_cast<size_t>(width) * height, -1);
  EXPECT_TRUE(FillNearestSeed(seeds.data(), seeds.size(), labels.data(), width, height).ok());
  return labels;
}

void ExpectSameAsRule(const std::vector<VoronoiPoint>& seeds, int32_t width, int32_t height) {
  std::vector<int32_t> want = BruteFill(seeds, width, height), got = FastFill(seeds, width, height);
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(want[k], got[k]) << "pixel " << k % width << "," << k / width << " of " << width << "x" << height
                               << " with " << seeds.size() << " seeds";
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

}  // namespace
