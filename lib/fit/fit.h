// The rotation fit of fidaudit: the rotation angles and translation that
// carry the hvd positions of n marker pairs onto their xyz positions with the
// least sum of squared distances, in xyz units.
//
// The three angles come from an exhaustive search over a 37 x 37 x 37 grid,
// refined 12 times by a factor of 18.  The objective is computed from 16
// second-moment sums, so the search costs the same for 4 markers as for
// millions.
#pragma once

#include <cstddef>

#include "large_array.h"
#include "messages.h"
#include "status.h"

namespace qs {

// One marker located in both frames, each coordinate as read plus 0.5 (for
// integer cell indices, the cell centre).  FitRotation centres them in place.
struct MarkerPair {
  double x, y, z;  // xyz frame
  double h, v, d;  // hvd frame
};

// ratio[i][j] = U_j / U_i for rows x, y, z and columns h, v, d.
struct UnitRatios {
  double ratio[3][3];
};

struct FitResult {
  double angle[3];      // theta x, y, z in radians
  double degrees[3];    // the same for printing, each in [-180, 180)
  double matrix[3][3];  // rows x, y, z; columns h, v, d; unit ratios included
  double translation[3];
  double rms;
  double bestValue;  // the least sum of squared residual distances found
  double mean[6];    // column means of x, y, z, h, v, d before centring
};

// Fits n >= 1 pairs (the program asks for at least 4) and replaces every
// coordinate by its value minus the mean of its column.
FitResult FitRotation(MarkerPair* pairs, size_t n, const UnitRatios& units);

// Distance, in xyz units, between a centred pair's xyz position and its
// transformed hvd position.
double ResidualDistance(const MarkerPair& centred, const FitResult& fit);

// The six units of the marker frames, in the order x, y, z, h, v, d.
struct MarkerUnits {
  double unit[6];
};

// The units of the three forms of the command line: one value (the hvd
// units, the xyz units being 1), four (one xyz unit, then h, v, d) or six
// (x, y, z, h, v, d).  False for any other count.
bool ResolveUnits(const double* values, size_t count, MarkerUnits* units);

// ratio[i][j] = U_j / U_i.  Fails with "too small unit." when an xyz unit is
// below 1e-9 or not a number; when any ratio is below 1, the warning
// "too small ratio (warning)." goes to the sink (once) and the ratios are
// still made.
Status RatiosOfUnits(const MarkerUnits& units, WarningSink& warnings, UnitRatios* ratios);

// The whole audit of a marker table, as the program prints it: the fit and
// every pair's residual distance, in table order.
struct MarkerAudit {
  FitResult fit;
  LargeArray<double> residuals;
};

// Checks the units as RatiosOfUnits does (its warning included), needs at
// least 4 pairs ("too few markers."), fits, and measures the residuals
// ("memory allocation error." when they find no room).  The pairs are
// coordinates as read plus 0.5; they are centred in place, as FitRotation
// does.
Status AuditMarkers(MarkerPair* pairs, size_t n, const MarkerUnits& units, WarningSink& warnings, MarkerAudit* audit);

}  // namespace qs
