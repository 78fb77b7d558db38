#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit.h"

using namespace qs;

namespace {

constexpr double kPi = 3.141592653589793;

struct Matrix3 {
  double m[3][3];
};

Matrix3 Rotation(double degX, double degY, double degZ) {
  const double ax = degX * kPi / 180, ay = degY * kPi / 180, az = degZ * kPi / 180;
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
  const double cz = std::cos(az), sz = std::sin(az);
  // Rx * Ry * Rz, written out.
  return {{{cz * cy, -sz * cy, sy},
           {cz * sy * sx + sz * cx, cz * cx - sz * sy * sx, -cy * sx},
           {sz * sx - cz * sy * cx, sz * sy * cx + cz * sx, cy * cx}}};
}

// Unit sizes Ux, Uy, Uz, Uh, Uv, Ud.
struct Units {
  double u[6];
};

UnitRatios RatiosOf(const Units& units) {
  UnitRatios r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.ratio[i][j] = units.u[3 + j] / units.u[i];
  }
  return r;
}

Matrix3 Transform(const Matrix3& rotation, const UnitRatios& r) {
  Matrix3 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.m[i][j] = rotation.m[i][j] * r.ratio[i][j];
  }
  return m;
}

// Pairs whose xyz side is m * hvd + t (coordinates with their 0.5), plus
// noise of the given size.
std::vector<MarkerPair> MakePairs(const Matrix3& m, const double t[3], int n, double noise, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::normal_distribution<double> error(0, 1);
  std::vector<MarkerPair> pairs;
  for (int k = 0; k < n; ++k) {
    const double b[3] = {coordinate(random) + 0.5, coordinate(random) + 0.5, coordinate(random) + 0.5};
    double a[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = m.m[i][0] * b[0] + m.m[i][1] * b[1] + m.m[i][2] * b[2] + t[i] + noise * error(random);
    }
    pairs.push_back({a[0], a[1], a[2], b[0], b[1], b[2]});
  }
  return pairs;
}

void ExpectMatrixNear(const double (&got)[3][3], const Matrix3& want, double tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want.m[i][j], tolerance) << "entry " << i << "," << j;
  }
}

struct ExactCase {
  const char* name;
  double degrees[3];
  Units units;
  double translation[3];
};

// Data made exactly from a rotation and a translation come back to printing
// precision, whatever the unit sizes.
TEST(FitRotation, RecoversExactTransforms) {
  const ExactCase cases[] = {
      {"about x", {35, 0, 0}, {{1, 1, 1, 1, 1, 1}}, {0, 0, 0}},
      {"about y", {0, -72, 0}, {{1, 1, 1, 1, 1, 1}}, {5, 0, -3}},
      {"about z", {0, 0, 123}, {{1, 1, 1, 1, 1, 1}}, {-20, 14, 2}},
      {"general", {25, -40, 110}, {{1, 1, 1, 1, 1, 1}}, {3, -7, 11}},
      {"ratio form", {-60, 15, -150}, {{1, 1, 1, 0.4, 0.4, 0.4}}, {1, 2, 3}},
      {"one xyz unit", {10.5, 20.25, -30.125}, {{2, 2, 2, 1, 3, 0.5}}, {-4, 8, 0.5}},
      {"six units", {100, -30, -120}, {{0.3, 1.2, 2.5, 0.7, 1.1, 4}}, {100, -50, 25}},
      {"steep y", {-60, -85, 10}, {{0.3, 1.2, 2.5, 0.7, 1.1, 4}}, {0, 1, 0}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const UnitRatios ratios = RatiosOf(c.units);
    const Matrix3 m = Transform(Rotation(c.degrees[0], c.degrees[1], c.degrees[2]), ratios);
    std::vector<MarkerPair> pairs = MakePairs(m, c.translation, 12, 0, 7);
    const FitResult fit = FitRotation(pairs.data(), pairs.size(), ratios);
    ExpectMatrixNear(fit.matrix, m, 5e-7);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(fit.translation[i], c.translation[i], 1e-5);
    EXPECT_LT(fit.rms, 5e-7);
    // The printed angles (the given ones or their twin) give the matrix.
    ExpectMatrixNear(fit.matrix, Transform(Rotation(fit.degrees[0], fit.degrees[1], fit.degrees[2]), ratios), 5e-7);
    for (double d : fit.degrees) {
      EXPECT_GE(d, -180);
      EXPECT_LT(d, 180);
    }
  }
}

// Twice the identity: xyz = 2 hvd, as read, so the 0.5 leaves a translation
// of -0.5.
TEST(FitRotation, RatioTwoIdentity) {
  std::vector<MarkerPair> pairs;
  const double hvd[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 3, 1}};
  for (const auto& b : hvd) {
    pairs.push_back({2 * b[0] + 0.5, 2 * b[1] + 0.5, 2 * b[2] + 0.5, b[0] + 0.5, b[1] + 0.5, b[2] + 0.5});
  }
  const FitResult fit = FitRotation(pairs.data(), pairs.size(), RatiosOf({{1, 1, 1, 2, 2, 2}}));
  ExpectMatrixNear(fit.matrix, {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, 5e-7);
  for (double t : fit.translation) EXPECT_NEAR(t, -0.5, 5e-7);
  EXPECT_EQ(fit.rms, 0.0);
}

// Every triple gives the same value for markers that all coincide; the
// first triple met (all angles 0) stays the best through every pass.
TEST(FitRotation, EqualValuesKeepTheFirstTriple) {
  std::vector<MarkerPair> pairs(5, MarkerPair{3.5, 4.5, 5.5, 1.5, 1.5, 1.5});
  const FitResult fit = FitRotation(pairs.data(), pairs.size(), RatiosOf({{1, 1, 1, 3, 3, 3}}));
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(fit.angle[a], 0.0);
    EXPECT_EQ(fit.degrees[a], 0.0);
  }
  ExpectMatrixNear(fit.matrix, {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}}, 0);
  EXPECT_EQ(fit.rms, 0.0);
  EXPECT_EQ(fit.translation[0], 3.5 - 3 * 1.5);
}

// Printed degrees lie in [-180, 180).  A turn of 200 degrees about z is
// either (0, 0, -160) or its twin (-180, -180, 20); both give the same matrix.
TEST(FitRotation, PrintedDegreesWrap) {
  const UnitRatios ratios = RatiosOf({{1, 1, 1, 1, 1, 1}});
  const Matrix3 m = Transform(Rotation(0, 0, 200), ratios);
  const double t[3] = {0, 0, 0};
  std::vector<MarkerPair> pairs = MakePairs(m, t, 6, 0, 5);
  const FitResult fit = FitRotation(pairs.data(), pairs.size(), ratios);
  ExpectMatrixNear(fit.matrix, m, 5e-7);
  const double(&d)[3] = fit.degrees;
  const bool plain = std::fabs(d[0]) < 1e-5 && std::fabs(d[1]) < 1e-5 && std::fabs(d[2] + 160) < 1e-5;
  const bool twin = std::fabs(d[0] + 180) < 1e-5 && std::fabs(d[1] + 180) < 1e-5 && std::fabs(d[2] - 20) < 1e-5;
  EXPECT_TRUE(plain || twin) << d[0] << " " << d[1] << " " << d[2];
  for (double a : d) {
    EXPECT_GE(a, -180);
    EXPECT_LT(a, 180);
  }
}

// The rotation that best maps the centred b onto the centred a, by Horn's
// unit quaternion method: the eigenvector of the largest eigenvalue of a
// symmetric 4 x 4 matrix, found by Jacobi rotations.
Matrix3 ClosedFormRotation(const std::vector<MarkerPair>& centred) {
  double s[3][3] = {};  // s[j][k] = sum of b_j * a_k
  for (const MarkerPair& p : centred) {
    const double a[3] = {p.x, p.y, p.z}, b[3] = {p.h, p.v, p.d};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) s[j][k] += b[j] * a[k];
    }
  }
  double n[4][4] = {{s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
                    {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
                    {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
                    {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        if (n[p][q] == 0) continue;
        const double theta = (n[q][q] - n[p][p]) / (2 * n[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        for (int k = 0; k < 4; ++k) {  // n = J^T n J, v = v J
          const double kp = n[k][p], kq = n[k][q];
          n[k][p] = c * kp - sn * kq;
          n[k][q] = sn * kp + c * kq;
        }
        for (int k = 0; k < 4; ++k) {
          const double pk = n[p][k], qk = n[q][k];
          n[p][k] = c * pk - sn * qk;
          n[q][k] = sn * pk + c * qk;
        }
        for (int k = 0; k < 4; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - sn * kq;
          v[k][q] = sn * kp + c * kq;
        }
      }
    }
  }
  int top = 0;
  for (int k = 1; k < 4; ++k) {
    if (n[k][k] > n[top][top]) top = k;
  }
  const double w = v[0][top], x = v[1][top], y = v[2][top], z = v[3][top];
  return {{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
}

// With equal xyz units and equal hvd units the least-squares rotation has a
// closed form; the search must land on it, and its residual distances must
// add up to the value it reports.
TEST(FitRotation, NoisyDataGiveTheLeastSquaresFit) {
  for (double ratio : {1.0, 0.8, 2.5}) {
    SCOPED_TRACE(ratio);
    const UnitRatios ratios = RatiosOf({{1, 1, 1, ratio, ratio, ratio}});
    const double t[3] = {12, -3, 40};
    std::vector<MarkerPair> pairs = MakePairs(Transform(Rotation(-33, 61, 148), ratios), t, 40, 0.7, 11);
    const std::vector<MarkerPair> original = pairs;
    const FitResult fit = FitRotation(pairs.data(), pairs.size(), ratios);

    Matrix3 want = ClosedFormRotation(pairs);
    for (auto& row : want.m) {
      for (double& e : row) e *= ratio;
    }
    ExpectMatrixNear(fit.matrix, want, 1e-6);

    double sum = 0;
    for (size_t k = 0; k < pairs.size(); ++k) {
      const double r = ResidualDistance(pairs[k], fit);
      sum += r * r;
      // The same distance from the coordinates as given, through M and t.
      const MarkerPair& o = original[k];
      const double a[3] = {o.x, o.y, o.z};
      double direct = 0;
      for (int i = 0; i < 3; ++i) {
        const double e =
            a[i] - (fit.matrix[i][0] * o.h + fit.matrix[i][1] * o.v + fit.matrix[i][2] * o.d + fit.translation[i]);
        direct += e * e;
      }
      EXPECT_NEAR(r, std::sqrt(direct), 1e-9);
    }
    EXPECT_NEAR(fit.bestValue, sum, 1e-9 * sum);
    EXPECT_NEAR(fit.rms, std::sqrt(sum / static_cast<double>(pairs.size())), 1e-9);
  }
}

// Noisy coordinates so large that every sum of squared residuals exceeds
// 1e37: the search must still take the best of them, not keep its start.
TEST(FitRotation, HugeSumsOfSquaresAreStillSearched) {
  const UnitRatios ratios = RatiosOf({{1, 1, 1, 1, 1, 1}});
  const double t[3] = {0, 0, 0};
  std::vector<MarkerPair> pairs = MakePairs(Transform(Rotation(20, 30, 40), ratios), t, 8, 2, 3);
  for (MarkerPair& p : pairs) {
    for (double* c : {&p.x, &p.y, &p.z, &p.h, &p.v, &p.d}) *c *= 1e19;
  }
  const FitResult fit = FitRotation(pairs.data(), pairs.size(), ratios);
  EXPECT_GT(fit.bestValue, 1e37);
  ExpectMatrixNear(fit.matrix, ClosedFormRotation(pairs), 1e-6);
}

// The pairs come back centred: each coordinate minus its column mean.
TEST(FitRotation, CentresThePairs) {
  std::vector<MarkerPair> pairs = {{1, 2, 3, 4, 5, 6}, {3, 2, 1, 0, 1, 2}, {5, 8, 2, 2, 3, 1}, {3, 0, 2, 2, 3, 3}};
  const FitResult fit = FitRotation(pairs.data(), pairs.size(), RatiosOf({{1, 1, 1, 1, 1, 1}}));
  const double mean[6] = {3, 3, 2, 2, 3, 3};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(fit.mean[c], mean[c]);
  EXPECT_EQ(pairs[0].x, -2);
  EXPECT_EQ(pairs[2].y, 5);
  EXPECT_EQ(pairs[3].d, 0);
}

// The three command forms give the six units; other counts are no form.
TEST(ResolveUnits, TheThreeForms) {
  const double values[6] = {0.5, 2, 3, 4, 5, 6};
  const struct {
    size_t count;
    bool resolved;
    double want[6];
  } cases[] = {
      {1, true, {1, 1, 1, 0.5, 0.5, 0.5}},
      {4, true, {0.5, 0.5, 0.5, 2, 3, 4}},
      {6, true, {0.5, 2, 3, 4, 5, 6}},
      {0, false, {}},
      {2, false, {}},
      {5, false, {}},
  };
  for (const auto& c : cases) {
    MarkerUnits units{};
    EXPECT_EQ(ResolveUnits(values, c.count, &units), c.resolved) << c.count;
    if (!c.resolved) continue;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(units.unit[k], c.want[k]) << c.count << " values, unit " << k;
  }
}

// The audit reports the program's failures and warning to its caller, and
// gives what the program prints: the fit of FitRotation and each pair's
// residual distance.
TEST(AuditMarkers, FailuresWarningAndResult) {
  const Matrix3 m = Transform(Rotation(20, -10, 45), RatiosOf({{1, 1, 1, 1, 1, 1}}));
  const double t[3] = {1, 2, 3};
  const std::vector<MarkerPair> made = MakePairs(m, t, 9, 0.01, 3);
  const struct {
    const char* name;
    MarkerUnits units;
    size_t n;
    const char* failure;  // empty for success
    const char* warnings;
  } cases[] = {
      {"fits", {{1, 1, 1, 1, 1, 1}}, 9, "", ""},
      {"a ratio below 1 warns once and fits", {{1, 1, 1, 0.5, 0.9, 1}}, 9, "", "too small ratio (warning).\n"},
      {"xyz unit too small", {{1, 1e-10, 1, 1, 1, 1}}, 9, "too small unit.", ""},
      {"xyz unit not a number", {{1, 1, NAN, 1, 1, 1}}, 9, "too small unit.", ""},
      {"three markers, after the warning", {{2, 2, 2, 1, 1, 1}}, 3, "too few markers.", "too small ratio (warning).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MarkerPair> pairs = made;
    HeldWarnings warnings;
    MarkerAudit audit;
    const Status status = AuditMarkers(pairs.data(), c.n, c.units, warnings, &audit);
    EXPECT_EQ(status.message(), c.failure);
    EXPECT_EQ(warnings.Take(), c.warnings);
    if (!status.ok()) continue;

    std::vector<MarkerPair> direct = made;
    UnitRatios ratios;
    StderrWarnings ignored;
    ASSERT_TRUE(RatiosOfUnits(c.units, ignored, &ratios).ok());
    const FitResult fit = FitRotation(direct.data(), direct.size(), ratios);
    EXPECT_EQ(audit.fit.rms, fit.rms);
    ExpectMatrixNear(audit.fit.matrix,
                     {{{fit.matrix[0][0], fit.matrix[0][1], fit.matrix[0][2]},
                       {fit.matrix[1][0], fit.matrix[1][1], fit.matrix[1][2]},
                       {fit.matrix[2][0], fit.matrix[2][1], fit.matrix[2][2]}}},
                     0);
    ASSERT_EQ(audit.residuals.size(), direct.size());
    double sum = 0;
    for (size_t i = 0; i < direct.size(); ++i) {
      EXPECT_EQ(audit.residuals[i], ResidualDistance(direct[i], fit));
      sum += audit.residuals[i] * audit.residuals[i];
    }
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(direct.size())), audit.fit.rms, 1e-9);
    EXPECT_GT(audit.fit.rms, 0.001);
  }
}

}  // namespace
