// Times the nearest-seed fill of a map and, for scale, two ways of writing
// that map as a text raster: printf per value and the fast formatter.
//
//   seedmap_bench seeds.txt width height > /dev/null
//
// Figures go to standard error in milliseconds; the best of three runs.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "large_block.h"
#include "nearest_seed.h"
#include "point_file.h"
#include "text_raster.h"

namespace {

// Processor time of this thread: the machine may be shared, and waiting for
// a processor is no part of the cost.
double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Milliseconds(double since) { return Now() - since; }

void PrintfRaster(const int32_t* labels, int32_t width, int32_t height) {
  size_t count = static_cast<size_t>(width) * height;
  int32_t maximum = 0;
  for (size_t k = 0; k < count; ++k) maximum = labels[k] > maximum ? labels[k] : maximum;
  std::printf("%d\t%d\t%d\n", width, height, maximum);
  for (size_t k = 0; k < count; ++k) std::printf("%d\n", labels[k]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seedmap_bench seeds.txt width height\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) return 2;
  std::vector<VoronoiPoint> seeds;
  VoronoiPoint p;
  while (ReadPointLine(file, &p) && p.label >= 0) seeds.push_back(p);
  std::fclose(file);
  const int32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (seeds.empty() || width <= 0 || height <= 0) return 2;

  double fill = 1e300, printfWrite = 1e300, fastWrite = 1e300;
  int32_t* labels = nullptr;
  for (int run = 0; run < 3; ++run) {
    ReleaseLarge(labels, pixels, sizeof(int32_t));
    labels = static_cast<int32_t*>(AllocateLarge(pixels, sizeof(int32_t)));
    auto start = Now();
    FillNearestSeed(seeds.data(), seeds.size(), labels, width, height);
    fill = std::min(fill, Milliseconds(start));
  }
  for (int run = 0; run < 3; ++run) {
    auto start = Now();
    PrintfRaster(labels, width, height);
    printfWrite = std::min(printfWrite, Milliseconds(start));
    start = Now();
    WriteTextRaster(labels, width, height);
    fastWrite = std::min(fastWrite, Milliseconds(start));
  }
  std::fprintf(stderr, "%zu %.1f %.1f %.1f\n", seeds.size(), fill, printfWrite, fastWrite);
  return 0;
}
