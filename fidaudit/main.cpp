// fidaudit: how well pairs of 3-D marker positions, each marker located in
// the xyz frame and in the hvd frame, fit a rotation plus translation.
//
//   fidaudit ratio marker.txt [residual.txt]
//   fidaudit Uxyz Uh Uv Ud marker.txt [residual.txt]
//   fidaudit Ux Uy Uz Uh Uv Ud marker.txt [residual.txt]
//
// Prints the fitted angles, transform matrix, translation and rms residual;
// with a residual path, writes every marker's residual distance there.  A
// path beginning with '-' means standard input (markers) or standard output
// (residuals).
#include <cstdio>

#include "fit.h"
#include "lenient_number.h"
#include "marker_file.h"
#include "terminate.h"

namespace {

[[noreturn]] void Error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  EndProcess(1);
}

constexpr char kUsage[] =
    "usage : fidaudit ratio marker.txt {residual.txt}\n"
    "        fidaudit Uxyz Uh Uv Ud marker.txt {residual.txt}\n"
    "        fidaudit Ux Uy Uz Uh Uv Ud marker.txt {residual.txt}";

enum Unit { kUx, kUy, kUz, kUh, kUv, kUd };

struct Command {
  double unit[6];
  const char* markerPath;
  const char* residualPath;  // nullptr when no residual file is asked for
};

// The argument count selects the form: the units, then the marker path, then
// an optional residual path.
Command ParseCommand(int argc, char** argv) {
  Command c{};
  const int count = argc - 1;
  int next = 1;
  switch (count) {
    case 2:
    case 3: {
      const double ratio = LenientDouble(argv[next++]);
      c.unit[kUx] = c.unit[kUy] = c.unit[kUz] = 1;
      c.unit[kUh] = c.unit[kUv] = c.unit[kUd] = ratio;
      break;
    }
    case 5:
    case 6:
      c.unit[kUx] = c.unit[kUy] = c.unit[kUz] = LenientDouble(argv[next++]);
      for (int u = kUh; u <= kUd; ++u) c.unit[u] = LenientDouble(argv[next++]);
      break;
    case 7:
    case 8:
      for (int u = kUx; u <= kUd; ++u) c.unit[u] = LenientDouble(argv[next++]);
      break;
    default:
      Error(kUsage);
  }
  c.markerPath = argv[next++];
  c.residualPath = next < argc ? argv[next] : nullptr;
  return c;
}

// The xyz units must be at least 1e-9; not a number is refused with them.
void CheckUnits(const Command& c) {
  for (int u = kUx; u <= kUz; ++u) {
    if (!(c.unit[u] >= 1e-9)) Error("too small unit.");
  }
}

// ratio[i][j] = U_j / U_i; all nine are formed before any is looked at, and
// any below 1 draws one warning.
UnitRatios MakeRatios(const Command& c) {
  UnitRatios r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.ratio[i][j] = c.unit[kUh + j] / c.unit[kUx + i];
  }
  bool small = false;
  for (const auto& row : r.ratio) {
    for (double ratio : row) small = small || ratio < 1;
  }
  if (small) std::fputs("too small ratio (warning).\n", stderr);
  return r;
}

bool MeansStandardStream(const char* path) { return path[0] == '-'; }

MarkerTable ReadMarkers(const char* path) {
  const bool standard = MeansStandardStream(path);
  std::FILE* in = standard ? stdin : std::fopen(path, "r");
  if (in == nullptr) Error("file not found.");
  MarkerTable table;
  if (!ReadMarkerFile(in, table)) Error("memory allocation error.");
  if (table.count < 4) Error("too few markers.");
  if (!standard) std::fclose(in);
  return table;
}

void PrintResult(const FitResult& r) {
  const double(&m)[3][3] = r.matrix;
  std::printf("%lg\t%lg\t%lg\n%lf\t%lf\t%lf\n%lf\t%lf\t%lf\n%lf\t%lf\t%lf\n%lg\t%lg\t%lg\n%lf\n", r.degrees[0],
              r.degrees[1], r.degrees[2], m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1],
              m[2][2], r.translation[0], r.translation[1], r.translation[2], r.rms);
}

// Each pair's coordinates as read (the means added back and the 0.5 taken
// off again), then its residual distance.
void WriteResidualFile(std::FILE* out, const MarkerTable& table, const FitResult& r) {
  const double* mean = r.mean;
  for (size_t i = 0; i < table.count; ++i) {
    const MarkerPair& p = table.pairs[i];
    std::fprintf(out, "%lg %lg %lg\t%lg %lg %lg\t%lf\n", p.x + mean[0] - 0.5, p.y + mean[1] - 0.5,
                 p.z + mean[2] - 0.5, p.h + mean[3] - 0.5, p.v + mean[4] - 0.5, p.d + mean[5] - 0.5,
                 ResidualDistance(p, r));
  }
}

// A write that failed, on standard output or in the residual file, must not
// pass for success.
void CheckWritten(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out)) Error("output write error.");
}

void WriteResiduals(const char* path, const MarkerTable& table, const FitResult& r) {
  const bool standard = MeansStandardStream(path);
  CheckWritten(stdout);
  std::FILE* out = standard ? stdout : std::fopen(path, "w");
  if (out == nullptr) Error("file not open.");
  WriteResidualFile(out, table, r);
  CheckWritten(out);
  if (!standard && std::fclose(out) != 0) Error("output write error.");
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = ParseCommand(argc, argv);
  CheckUnits(command);
  const UnitRatios ratios = MakeRatios(command);
  MarkerTable table = ReadMarkers(command.markerPath);
  const FitResult fit = FitRotation(table.pairs, table.count, ratios);
  PrintResult(fit);
  if (command.residualPath != nullptr) WriteResiduals(command.residualPath, table, fit);
  CheckWritten(stdout);
  ReleaseMarkerTable(table);
  return 0;
}
