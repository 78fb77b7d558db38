// seedmap: a label map in which every pixel takes the label of its nearest
// seed, with single pixels then set from a boundary point file.
//
//   seedmap xPels yPels initial.txt {boundary.txt}
//
// A point file argument that starts with '-' reads standard input; when both
// do, the boundary points follow the line that ended the seeds.
#include <cstdint>
#include <cstdio>
#include <new>

#include "large_block.h"
#include "lenient_number.h"
#include "nearest_seed.h"
#include "point_file.h"
#include "terminate.h"
#include "text_raster.h"

namespace {

[[noreturn]] void Error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  EndProcess(1);
}

std::FILE* OpenOrFail(const char* argument) {
  std::FILE* file = OpenPointFile(argument);
  if (file == nullptr) {
    std::fprintf(stderr, "%s : file not found.\n", argument);
    EndProcess(1);
  }
  return file;
}

// The seed list, in file order, in blocks of huge pages: fresh small pages
// fault one by one, and that costs more than reading the lines.
struct SeedList {
  VoronoiPoint* points = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  void Append(const VoronoiPoint& p) {
    if (count == capacity) Grow();
    points[count++] = p;
  }
  void Grow() {
    const size_t grown = capacity == 0 ? size_t{1} << 16 : capacity * 2;
    void* bigger = GrowLarge(points, capacity, grown, sizeof(VoronoiPoint));
    if (bigger == nullptr) Error("point memory allocation error.");
    points = static_cast<VoronoiPoint*>(bigger);
    capacity = grown;
  }
  void Release() { ReleaseLarge(points, capacity, sizeof(VoronoiPoint)); }
};

// Seeds up to the end of the input or the first line without three fields
// or with a negative label; that line is consumed and dropped.
SeedList ReadSeeds(std::FILE* file) {
  SeedList seeds;
  VoronoiPoint p;
  while (ReadPointLine(file, &p) && p.label >= 0) seeds.Append(p);
  return seeds;
}

// x + 0.5 in long double, truncated toward zero, as a column or row index;
// false outside 0 .. size - 1.
bool PixelIndex(double v, int32_t size, int32_t* index) {
  long double shifted = static_cast<long double>(v) + 0.5L;
  if (!(shifted > -1.0L && shifted < static_cast<long double>(size))) return false;
  *index = static_cast<int32_t>(shifted);
  return true;
}

void OverlayBoundary(std::FILE* file, int32_t* labels, int32_t width, int32_t height) {
  VoronoiPoint p;
  int32_t ix = 0, iy = 0;
  while (ReadPointLine(file, &p) && PixelIndex(p.x, width, &ix) && PixelIndex(p.y, height, &iy) && p.label >= 0) {
    labels[int64_t{iy} * width + ix] = p.label;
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
  auto* labels = static_cast<int32_t*>(AllocateLarge(pixels, sizeof(int32_t)));
  if (labels == nullptr) Error("image memory allocation error.");

  std::FILE* initial = OpenOrFail(argv[3]);
  SeedList seeds = ReadSeeds(initial);
  ClosePointFile(initial);
  if (seeds.count == 0) Error("no Voronoi point.");

  try {
    FillNearestSeed(seeds.points, seeds.count, labels, width, height);
  } catch (const std::bad_alloc&) {
    Error("image memory allocation error.");
  }
  seeds.Release();

  if (argc == 5) {
    std::FILE* boundary = OpenOrFail(argv[4]);
    OverlayBoundary(boundary, labels, width, height);
    ClosePointFile(boundary);
  }
  WriteTextRaster(labels, width, height);
  return 0;
}
