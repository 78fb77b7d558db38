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
#include "messages.h"
#include "status.h"

using namespace qs;

namespace {

[[noreturn]] void Error(const char* message) { ExitWithFailure(Status::Failure(message)); }

constexpr char kUsage[] =
    "usage : fidaudit ratio marker.txt {residual.txt}\n"
    "        fidaudit Uxyz Uh Uv Ud marker.txt {residual.txt}\n"
    "        fidaudit Ux Uy Uz Uh Uv Ud marker.txt {residual.txt}";

struct Command {
  MarkerUnits units;
  const char* markerPath;
  const char* residualPath;  // nullptr when no residual file is asked for
};

// The argument count selects the form: the units, then the marker path, then
// an optional residual path.
Command ParseCommand(int argc, char** argv) {
  size_t unitCount = 0;
  switch (argc - 1) {
    case 2:
    case 3: unitCount = 1; break;
    case 5:
    case 6: unitCount = 4; break;
    case 7:
    case 8: unitCount = 6; break;
    default: Error(kUsage);
  }
  double values[6];
  for (size_t k = 0; k < unitCount; ++k) values[k] = LenientDouble(argv[1 + k]);
  Command c{};
  if (!ResolveUnits(values, unitCount, &c.units)) Error(kUsage);
  c.markerPath = argv[1 + unitCount];
  c.residualPath = static_cast<int>(unitCount) + 2 < argc ? argv[2 + unitCount] : nullptr;
  return c;
}

bool MeansStandardStream(const char* path) { return path[0] == '-'; }

MarkerTable ReadMarkers(const char* path) {
  const bool standard = MeansStandardStream(path);
  std::FILE* in = standard ? stdin : std::fopen(path, "r");
  if (in == nullptr) Error("file not found.");
  MarkerTable table;
  if (!ReadMarkerFile(in, table)) Error("memory allocation error.");
  if (table.size() < 4) Error("too few markers.");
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
  for (size_t i = 0; i < table.size(); ++i) {
    const MarkerPair& p = table[i];
    std::fprintf(out, "%lg %lg %lg\t%lg %lg %lg\t%lf\n", p.x + mean[0] - 0.5, p.y + mean[1] - 0.5, p.z + mean[2] - 0.5,
                 p.h + mean[3] - 0.5, p.v + mean[4] - 0.5, p.d + mean[5] - 0.5, ResidualDistance(p, r));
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
  StderrWarnings warnings;
  UnitRatios ratios;
  ExitIfFailed(RatiosOfUnits(command.units, warnings, &ratios));
  MarkerTable table = ReadMarkers(command.markerPath);
  const FitResult fit = FitRotation(table.data(), table.size(), ratios);
  PrintResult(fit);
  if (command.residualPath != nullptr) WriteResiduals(command.residualPath, table, fit);
  CheckWritten(stdout);
  return 0;
}
