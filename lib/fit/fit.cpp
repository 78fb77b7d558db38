#include "fit.h"

#include <cmath>
#include <limits>

namespace qs {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kHalfSweep = 18;  // each sweep takes k = -18 .. 18
constexpr int kSweep = 2 * kHalfSweep + 1;
constexpr int kPasses = 12;

enum Axis { kX = 0, kY = 1, kZ = 2 };

// The 16 second-moment sums of the centred coordinates.
struct MomentSums {
  double aa;  // sum of x^2 + y^2 + z^2
  double hh, vv, dd;
  double xh, xv, xd;
  double yh, yv, yd;
  double zh, zv, zd;
  double hv, vd, hd;
};

void CentrePairs(MarkerPair* pairs, size_t n, double mean[6]) {
  double sum[6] = {0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const MarkerPair& p = pairs[i];
    sum[0] += p.x;
    sum[1] += p.y;
    sum[2] += p.z;
    sum[3] += p.h;
    sum[4] += p.v;
    sum[5] += p.d;
  }
  const double count = static_cast<double>(n);
  for (int c = 0; c < 6; ++c) mean[c] = sum[c] / count;
  for (size_t i = 0; i < n; ++i) {
    MarkerPair& p = pairs[i];
    p.x -= mean[0];
    p.y -= mean[1];
    p.z -= mean[2];
    p.h -= mean[3];
    p.v -= mean[4];
    p.d -= mean[5];
  }
}

MomentSums SumMoments(const MarkerPair* pairs, size_t n) {
  MomentSums s{};
  for (size_t i = 0; i < n; ++i) {
    const MarkerPair& p = pairs[i];
    s.aa += p.x * p.x + p.y * p.y + p.z * p.z;
    s.hh += p.h * p.h;
    s.vv += p.v * p.v;
    s.dd += p.d * p.d;
    s.xh += p.x * p.h;
    s.xv += p.x * p.v;
    s.xd += p.x * p.d;
    s.yh += p.y * p.h;
    s.yv += p.y * p.v;
    s.yd += p.y * p.d;
    s.zh += p.z * p.h;
    s.zv += p.z * p.v;
    s.zd += p.z * p.d;
    s.hv += p.h * p.v;
    s.vd += p.v * p.d;
    s.hd += p.h * p.d;
  }
  return s;
}

struct SinCos {
  double s, c;
};

// R = Rx(theta x) Ry(theta y) Rz(theta z), row by row, each entry scaled by
// its unit ratio.
struct MatrixRow {
  double h, v, d;
};

MatrixRow RowX(SinCos y, SinCos z, const UnitRatios& u) {
  return {z.c * y.c * u.ratio[kX][0], -z.s * y.c * u.ratio[kX][1], y.s * u.ratio[kX][2]};
}

MatrixRow RowY(SinCos x, SinCos y, SinCos z, const UnitRatios& u) {
  return {(z.c * y.s * x.s + z.s * x.c) * u.ratio[kY][0], (z.c * x.c - z.s * y.s * x.s) * u.ratio[kY][1],
          -y.c * x.s * u.ratio[kY][2]};
}

MatrixRow RowZ(SinCos x, SinCos y, SinCos z, const UnitRatios& u) {
  return {(z.s * x.s - z.c * y.s * x.c) * u.ratio[kZ][0], (z.s * y.s * x.c + z.c * x.s) * u.ratio[kZ][1],
          y.c * x.c * u.ratio[kZ][2]};
}

SinCos SinCosOf(double angle) { return {std::sin(angle), std::cos(angle)}; }

// The angles and their sines and cosines of one sweep of a pass.
struct Sweep {
  double angle[kSweep];
  SinCos sc[kSweep];
};

void PrepareSweep(double centre, double step, Sweep& sweep) {
  for (int k = -kHalfSweep; k <= kHalfSweep; ++k) {
    const double angle = centre + static_cast<double>(k) * step;
    sweep.angle[k + kHalfSweep] = angle;
    sweep.sc[k + kHalfSweep] = SinCosOf(angle);
  }
}

// What the objective needs of the x row of M, which depends only on theta y
// and theta z: the row, its squares, its pairwise products and its part of
// the sum of M_ij * S_ij.
struct RowXTerms {
  MatrixRow m;
  double hh, vv, dd;
  double hv, vd, hd;
  double cross;
};

RowXTerms PrepareRowX(SinCos y, SinCos z, const UnitRatios& u, const MomentSums& s) {
  RowXTerms t;
  t.m = RowX(y, z, u);
  t.hh = t.m.h * t.m.h;
  t.vv = t.m.v * t.m.v;
  t.dd = t.m.d * t.m.d;
  t.hv = t.m.h * t.m.v;
  t.vd = t.m.v * t.m.d;
  t.hd = t.m.h * t.m.d;
  t.cross = t.m.h * s.xh + t.m.v * s.xv + t.m.d * s.xd;
  return t;
}

// The sum over all pairs of |(x, y, z) - M (h, v, d)|^2, from the moments.
double Objective(const RowXTerms& x, const MatrixRow& y, const MatrixRow& z, const MomentSums& s) {
  const double cross = x.cross + y.h * s.yh + y.v * s.yv + y.d * s.yd + z.h * s.zh + z.v * s.zv + z.d * s.zd;
  const double t = cross - s.hv * (x.hv + y.h * y.v + z.h * z.v) - s.vd * (x.vd + y.v * y.d + z.v * z.d) -
                   s.hd * (x.hd + y.h * y.d + z.h * z.d);
  return s.aa + s.hh * (x.hh + y.h * y.h + z.h * z.h) + s.vv * (x.vv + y.v * y.v + z.v * z.v) +
         s.dd * (x.dd + y.d * y.d + z.d * z.d) - 2 * t;
}

struct SearchState {
  double step;
  double centre[3];
  double best[3];
  double bestValue;
};

// One pass: theta z outermost, theta x innermost, k ascending; only a
// strictly smaller value replaces the best, so among equal values the first
// in sweep order stays.
void SearchPass(SearchState& st, const UnitRatios& u, const MomentSums& s) {
  Sweep sweep[3];
  for (int a = kX; a <= kZ; ++a) {
    st.best[a] = st.centre[a];
    PrepareSweep(st.centre[a], st.step, sweep[a]);
  }
  for (int kz = 0; kz < kSweep; ++kz) {
    const SinCos z = sweep[kZ].sc[kz];
    for (int ky = 0; ky < kSweep; ++ky) {
      const SinCos y = sweep[kY].sc[ky];
      const RowXTerms rowX = PrepareRowX(y, z, u, s);
      for (int kx = 0; kx < kSweep; ++kx) {
        const SinCos x = sweep[kX].sc[kx];
        const double value = Objective(rowX, RowY(x, y, z, u), RowZ(x, y, z, u), s);
        if (st.bestValue > value) {
          st.bestValue = value;
          st.best[kX] = sweep[kX].angle[kx];
          st.best[kY] = sweep[kY].angle[ky];
          st.best[kZ] = sweep[kZ].angle[kz];
        }
      }
    }
  }
}

// Degrees in [-180, 180); the search keeps every angle within a little more
// than one coarse step of [0, 2 pi], so the remainder's argument is positive.
double PrintedDegrees(double radians) { return std::fmod(radians * 180 / kPi + 180, 360) - 180; }

}  // namespace

FitResult FitRotation(MarkerPair* pairs, size_t n, const UnitRatios& units) {
  FitResult r{};
  CentrePairs(pairs, n, r.mean);
  const MomentSums sums = SumMoments(pairs, n);

  // The best value starts above every number, so the first value that is
  // one (however large) is taken.
  SearchState st{kPi / 18, {kPi, kPi, kPi}, {kPi, kPi, kPi}, std::numeric_limits<double>::infinity()};
  for (int pass = 0; pass < kPasses; ++pass) {
    SearchPass(st, units, sums);
    st.step /= 18;
    for (int a = kX; a <= kZ; ++a) st.centre[a] = st.best[a];
  }

  const SinCos x = SinCosOf(st.best[kX]), y = SinCosOf(st.best[kY]), z = SinCosOf(st.best[kZ]);
  const MatrixRow rows[3] = {RowX(y, z, units), RowY(x, y, z, units), RowZ(x, y, z, units)};
  for (int i = 0; i < 3; ++i) {
    r.matrix[i][0] = rows[i].h;
    r.matrix[i][1] = rows[i].v;
    r.matrix[i][2] = rows[i].d;
    r.translation[i] = r.mean[i] - (rows[i].h * r.mean[3] + rows[i].v * r.mean[4] + rows[i].d * r.mean[5]);
  }
  for (int a = kX; a <= kZ; ++a) {
    r.angle[a] = st.best[a];
    r.degrees[a] = PrintedDegrees(st.best[a]);
  }
  r.bestValue = st.bestValue;
  // Exactly fitting data can leave the best value at zero or a rounding
  // error below it.
  r.rms = st.bestValue > 0 ? std::sqrt(st.bestValue / static_cast<double>(n)) : 0;
  return r;
}

double ResidualDistance(const MarkerPair& p, const FitResult& fit) {
  const double(&m)[3][3] = fit.matrix;
  const double dx = p.x - m[0][0] * p.h - m[0][1] * p.v - m[0][2] * p.d;
  const double dy = p.y - m[1][0] * p.h - m[1][1] * p.v - m[1][2] * p.d;
  const double dz = p.z - m[2][0] * p.h - m[2][1] * p.v - m[2][2] * p.d;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool ResolveUnits(const double* values, size_t count, MarkerUnits* units) {
  double* u = units->unit;
  switch (count) {
    case 1:
      u[0] = u[1] = u[2] = 1;
      u[3] = u[4] = u[5] = values[0];
      return true;
    case 4:
      u[0] = u[1] = u[2] = values[0];
      for (int k = 3; k < 6; ++k) u[k] = values[k - 2];
      return true;
    case 6:
      for (int k = 0; k < 6; ++k) u[k] = values[k];
      return true;
    default: return false;
  }
}

Status RatiosOfUnits(const MarkerUnits& units, WarningSink& warnings, UnitRatios* ratios) {
  const double* u = units.unit;
  for (int k = 0; k < 3; ++k) {
    if (!(u[k] >= 1e-9)) return Status::Failure("too small unit.");
  }
  // All nine are formed before any is looked at.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ratios->ratio[i][j] = u[3 + j] / u[i];
  }
  bool small = false;
  for (const auto& row : ratios->ratio) {
    for (double ratio : row) small = small || ratio < 1;
  }
  if (small) warnings.Warning("too small ratio (warning).");
  return Status();
}

Status AuditMarkers(MarkerPair* pairs, size_t n, const MarkerUnits& units, WarningSink& warnings, MarkerAudit* audit) {
  UnitRatios ratios;
  if (Status s = RatiosOfUnits(units, warnings, &ratios); !s.ok()) return s;
  if (n < 4) return Status::Failure("too few markers.");
  audit->fit = FitRotation(pairs, n, ratios);
  audit->residuals.Clear();
  if (!audit->residuals.Reserve(n)) return Status::OutOfMemory();
  for (size_t i = 0; i < n; ++i) audit->residuals.Append(ResidualDistance(pairs[i], audit->fit));
  return Status();
}

}  // namespace qs
