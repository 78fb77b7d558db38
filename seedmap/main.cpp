// seedmap: a label map in which every pixel takes the label of its nearest
// seed, with single pixels then set from a boundary point file.
//
//   seedmap xPels yPels initial.txt {boundary.txt}
//
// A point file argument that starts with '-' reads standard input; when both
// do, the boundary points follow the line that ended the seeds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "boundary.h"
#include "large_array.h"
#include "lenient_number.h"
#include "messages.h"
#include "nearest_seed.h"
#include "point_file.h"
#include "status.h"
#include "text_raster.h"

using namespace qs;

namespace {

[[noreturn]] void Error(const char* message) { ExitWithFailure(Status::Failure(message)); }

std::FILE* OpenOrFail(const char* argument) {
  std::FILE* file = OpenPointFile(argument);
  if (file == nullptr) ExitWithFailure(Status::Failure(std::string(argument) + " : file not found."));
  return file;
}

// Seeds up to the end of the input or the first line without three fields
// or with a negative label; that line is consumed and dropped.  The list
// lives in huge pages: fresh small pages fault one by one, and that costs
// more than reading the lines.
LargeArray<VoronoiPoint> ReadSeeds(std::FILE* file) {
  LargeArray<VoronoiPoint> seeds;
  VoronoiPoint p;
  while (ReadPointLine(file, &p) && p.label >= 0) {
    if (!seeds.Append(p)) Error("point memory allocation error.");
  }
  return seeds;
}

void OverlayBoundary(std::FILE* file, int32_t* labels, int32_t width, int32_t height) {
  VoronoiPoint p;
  while (ReadPointLine(file, &p) && SetBoundaryPixel(p, labels, width, height)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) Error("usage : seedmap xPels yPels initial.txt {boundary.txt}");
  const int32_t width = LenientInt(argv[1]);
  if (width <= 0) Error("bad map size.");
  const int32_t height = LenientInt(argv[2]);
  if (height <= 0) Error("bad map size.");
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  LargeArray<int32_t> labels;
  if (!labels.Reserve(pixels)) Error("image memory allocation error.");

  std::FILE* initial = OpenOrFail(argv[3]);
  LargeArray<VoronoiPoint> seeds = ReadSeeds(initial);
  ClosePointFile(initial);
  if (seeds.size() == 0) Error("no Voronoi point.");

  ExitIfFailed(FillNearestSeed(seeds.data(), seeds.size(), labels.data(), width, height));
  seeds = LargeArray<VoronoiPoint>();

  if (argc == 5) {
    std::FILE* boundary = OpenOrFail(argv[4]);
    OverlayBoundary(boundary, labels.data(), width, height);
    ClosePointFile(boundary);
  }
  ExitIfFailed(WriteTextRaster(labels.data(), width, height));
  return 0;
}
